// ridovuri-news/news: the day trader's news, with a price line per ticker.
#include "runtime/tool.h"
#include "tools/vevazizov/trading/news.h"

namespace vevazizov::ridovuri_news {

int main(const std::vector<std::string>& argv) { return news::run(news::DAY, argv); }

}  // namespace vevazizov::ridovuri_news

VEVAZIZOV_REG(reg_ridovuri_news, "ridovuri-news/news", vevazizov::ridovuri_news::main);
