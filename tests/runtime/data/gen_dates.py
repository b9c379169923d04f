#!/usr/bin/env python3
"""Writes dates_cases.txt from this machine's Python 3: texts for
datetime.fromisoformat and email.utils.parsedate_to_datetime, each with the UTC
microsecond time Python gives (naive results read as UTC) or "!".

Only shapes where the two agree are generated; where they differ (hour 24,
fractions of hours or minutes, week dates, fractional offsets, offset minutes
or seconds of 60 and more, which Python 3.11 takes) the tests state the
expected result themselves.
"""
import datetime as dt
import email.utils
import random

rnd = random.Random(7)
EPOCH = dt.datetime(1970, 1, 1, tzinfo=dt.timezone.utc)


def us_of(d):
    if d.tzinfo is None:
        d = d.replace(tzinfo=dt.timezone.utc)
    return (d - EPOCH) // dt.timedelta(microseconds=1)


def iso_case(t):
    try:
        return str(us_of(dt.datetime.fromisoformat(t)))
    except ValueError:
        return '!'


def mail_case(t):
    try:
        d = email.utils.parsedate_to_datetime(t)
    except (ValueError, TypeError, IndexError, OverflowError):
        return '!'
    return str(us_of(d))


def r2(lo, hi):
    return '%02d' % rnd.randint(lo, hi)


iso = set()
for _ in range(1500):
    y = '%04d' % rnd.choice([1, 1969, 1970, 2000, 2023, 2024, 2100, 9999, rnd.randint(1, 9999)])
    m, d = r2(0, 13), r2(0, 31)
    date = rnd.choice([y + '-' + m + '-' + d, y + m + d])
    if rnd.random() < 0.15:
        iso.add(date)
        continue
    sep = rnd.choice('T T X')
    h, mi, s = rnd.choice([r2(0, 23), '25']), r2(0, 61), r2(0, 61)
    shape = rnd.randint(0, 4)
    time = [h, h + ':' + mi, h + mi, h + ':' + mi + ':' + s, h + mi + s][shape]
    if shape >= 3 and rnd.random() < 0.4:
        time += rnd.choice('.,') + ''.join(rnd.choice('0123456789') for _ in range(rnd.choice([3, 6])))
    if rnd.random() < 0.5:
        oh, om = r2(0, 25), r2(0, 59)
        time += rnd.choice(['Z', '+' + oh, '-' + oh + ':' + om, '+' + oh + om, '-' + oh + ':' + om + ':' + r2(0, 59)])
    iso.add(date + sep + time)
iso |= {'2024-03-01', '20240301', '2024-03-01T10', '2024-03-01 10:30', '2024-03-01T1030',
        '2024-03-01T10:30:15.5Z', '2024-03-01T10:30+05:30', '2024-03-01X10:30', '2024-03-01T1',
        '2024-02-30', '2024-03-01T25:00', '2024-03-01T10:30 ', '2024-03-01T10:30:15.', '2024-02-29',
        '2023-02-29', '2000-02-29', '1900-02-29', '2024-03-01T10:30:15.1234567', '0001-01-01',
        '9999-12-31T23:59:59.999999', '2024-03-01T10:30:00-00:00'}

months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec',
          'March', 'september', 'FEB', 'Foo']
zones = ['GMT', 'UT', 'UTC', 'Z', 'EST', 'edt', 'PST', 'CDT', '+0100', '-0500', '-0000', '+0000',
         '+2359', '+2400', 'XYZ', '', '+05', '-1', '+0530']
mail = set()
for _ in range(1500):
    day = str(rnd.randint(0, 32))
    if rnd.random() < 0.3:
        day = '%02d' % int(day)
    mon = rnd.choice(months)
    year = rnd.choice(['2024', '1999', '24', '99', '69', '68', '0', '10000', '1970', '2001'])
    tm = rnd.choice(['10:30', '10:30:00', '23:59:59', '24:00', '00:60', '10.30', '10.30.15',
                     '7:05', '10:30:60', '10'])
    zone = rnd.choice(zones)
    shape = rnd.randint(0, 5)
    if shape == 0:
        words = [day, mon, year, tm, zone]
    elif shape == 1:
        words = [rnd.choice(['Fri,', 'fri', 'Mon,', 'Friday,', 'x,']), day, mon, year, tm, zone]
    elif shape == 2:
        words = [mon, day, year, tm, zone]
    elif shape == 3:
        words = [day + '-' + mon + '-' + year, tm, zone]
    elif shape == 4:
        words = [day, mon, year, tm + zone]
    else:
        words = [day, mon + ',', year + ',', tm, zone]
    mail.add(' '.join(w for w in words if w))
mail |= {'Fri, 01 Mar 2024 10:30:00 +0100', '1 Mar 24 10:30 GMT', 'Friday, 01-Mar-99 10:30:00 GMT',
         '01-Mar-99 10:30:00', 'Mar 1 2024 10:30', '1 Mar 2024 10:30 -0000', '1 Foo 2024 10:30',
         '', '   ', 'Tue, 31 Dec 1968 23:59:59 -2359', '1 Mar 2024 10:30:00 EST extra words',
         '2024 Mar 1 10:30 GMT', '1 Mar 10:30 2024 GMT', 'x,1 Mar 2024 10:30'}


def esc(s):
    return s.replace('\\', '\\\\').replace('\t', '\\t')


with open('dates_cases.txt', 'w') as f:
    f.write('# kind\ttext\tutc microseconds or !\n')
    for t in sorted(iso):
        f.write('iso\t%s\t%s\n' % (esc(t), iso_case(t)))
    for t in sorted(mail):
        f.write('mail\t%s\t%s\n' % (esc(t), mail_case(t)))
