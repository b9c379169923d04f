// The trading tools: alerts and the New York market clock, position sizing,
// the pre-trade risk gate, order tickets, the screener and the news and filings
// monitor, each with its day-trading twin, the 13F holdings reader and copier,
// and the congressional trade disclosure tracker. This is what other folders
// may call:
//   - the market clock (moments, days, holidays and early closes) that every
//     trading and day-trading tool reads;
//   - the screener's loose value comparison `trader_screener::eq`.
// The rebalancer, the tax-lot tool, the chart scanner, the entry timer, the
// exit planner and the trade plan replay offer nothing here: they meet the
// other tools only through the files in trader/.
// Everything else in this folder is private to it.
#pragma once

#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/trader_screener.h"
