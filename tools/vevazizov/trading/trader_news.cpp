// dazizi-vuzo/news: headlines and SEC filings of the portfolio's tickers.
#include "runtime/tool.h"
#include "tools/vevazizov/trading/news.h"

namespace vevazizov::trader_news {

int main(const std::vector<std::string>& argv) { return news::run(news::TRADER, argv); }

}  // namespace vevazizov::trader_news

VEVAZIZOV_REG(reg_trader_news, "dazizi-vuzo/news", vevazizov::trader_news::main);
