# The CPython side of runtime_bigint_bench: the same operations on digits of the same sizes.
import sys, random, timeit
from decimal import Decimal, getcontext, ROUND_HALF_UP
sys.set_int_max_str_digits(0)
def digits(n, seed):
    r = random.Random(seed)
    return '7' + ''.join(r.choice('0123456789') for _ in range(n - 1))
def t(stmt, g, number):
    return min(timeit.repeat(stmt, globals=g, number=number, repeat=5)) / number
for n in (100, 1000, 10000, 50000):
    a, b = int(digits(n, 1)), int(digits(n, 2))
    print(f"multiply {n}: {t('a*b', locals(), max(1, 200000 // n)) * 1e6:.1f} us")
p = int(digits(50000, 1)) * int(digits(50000, 2))
print(f"product text: {t('str(p)', {'p': p}, 3) * 1e6:.0f} us")
s = digits(100000, 3)
print(f"parse 100000: {t('int(s)', {'s': s}, 3) * 1e6:.0f} us")
a, b = int(digits(100000, 4)), int(digits(50000, 5))
print(f"divide: {t('divmod(a, b)', {'a': a, 'b': b}, 3) * 1e3:.1f} ms")
g = {'a': Decimal('1234567.891'), 'b': Decimal('0.0725'), 'c': Decimal('0.01'), 'R': ROUND_HALF_UP}
print(f"decimal money: {t('str(((a + b) * b / a).quantize(c, rounding=R))', g, 100000) * 1e9:.0f} ns")
getcontext().Emax = 999999999999
g = {'a': Decimal('1E+999999999'), 'b': Decimal('1.5')}
print(f"decimal far exponents: {t('a + b', g, 100000) * 1e9:.0f} ns")
