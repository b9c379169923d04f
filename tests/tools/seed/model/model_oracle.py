# The 36 months of the financial model in python3 decimal, the oracle of the
# engine: prints one CSV line per month (model.csv without its date column).
import json, sys
from decimal import Decimal as Dd, ROUND_HALF_UP
a = json.load(open(sys.argv[1]))
def D(v): return Dd(repr(v)) if isinstance(v,float) else Dd(str(v).strip().lstrip('$').replace(',',''))
C=a['customers']; CENT=Dd('0.01'); ONE=Dd(1)
def w(d): return int(d.quantize(ONE, ROUND_HALF_UP))
def c(d): return d.quantize(CENT, ROUND_HALF_UP)
price=D(a['price']); take=D(a['take_rate_pct']); g=C.get('new_growth_pct',0); g=g if isinstance(g,list) else [g]; g=[D(x) for x in g]
while len(g)<3: g.append(g[-1])
cust=w(D(C.get('starting',0))); cash=D(a.get('cash_at_start',0)); nb=D(C['new_month_1'])
rows=[]
for m in range(1,37):
  if m>=2: nb=nb*(1+g[(m-1)//12]/100)
  nc=w(nb); ch=w(cust*D(C['churn_monthly_pct'])/100); cust=cust-ch+nc; orders=w(cust*D(C['orders_per_customer_month']))
  gmv=orders*price; rev=c(gmv*take/100)
  cor=Dd(0)
  for it in a.get('cost_per_order',[]): cor+=orders*(price*D(it.get('pct_of_price',0))/100+D(it.get('fixed',0)))
  cor=c(cor); gp=rev-cor
  pay=Dd(0)
  for r in a.get('payroll',[]):
    if int(D(r.get('start_month',1)))<=m<=int(D(r.get('end_month',36))): pay+=D(r['monthly'])*D(r.get('count',1))
  pay=c(pay*(1+D(a.get('payroll_overhead_pct',0))/100)); mk=c(nc*D(a['cac']))
  oo=Dd(0)
  for o in a.get('opex',[]):
    if int(D(o.get('start_month',1)))<=m: oo+=D(o['monthly'])
  for o in a.get('one_off',[]):
    if int(D(o['month']))==m: oo+=D(o['cost'])
  oo=c(oo); opex=pay+mk+oo; net=gp-opex; cash=cash+net+(D(a['raise']) if m==int(D(a.get('raise_month',1))) else 0)
  rows.append([m,nc,ch,cust,orders,gmv,rev,cor,gp,pay,mk,oo,opex,net,cash])
for r in rows: print(",".join(str(x) if i<5 else f"{x.quantize(CENT, ROUND_HALF_UP):f}" for i,x in enumerate(r)))
