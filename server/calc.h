// The calculator behind "/api/calc".
#pragma once

#include <cstddef>
#include <string>

struct Calculator {
  std::string text;
  size_t pos = 0;

  // The value, or std::runtime_error with a sentence for the user.
  double evaluate();
  double expression();
  double term();
  double unary();
  double primary();
  bool match(const char* token);
  void skip_ws();
};

std::string format_number(double value);
