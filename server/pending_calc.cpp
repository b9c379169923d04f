// Placeholder until the calculator lands.
#include <stdexcept>

#include "server/calc.h"

// Reports the calculator as unavailable: evaluate throws, and expression, term, unary and primary
// end in the same exception, so callers must be ready to catch it.
double Calculator::evaluate() { throw std::runtime_error("The calculator is not available yet."); }
double Calculator::expression() { return evaluate(); }
double Calculator::term() { return evaluate(); }
double Calculator::unary() { return evaluate(); }
double Calculator::primary() { return evaluate(); }
bool Calculator::match(const char*) { return false; }
void Calculator::skip_ws() {}
std::string format_number(double) { return ""; }
