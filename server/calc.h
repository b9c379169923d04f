// The calculator of the "/api/calc" route: one arithmetic expression over
// doubles, with numbers, parentheses and + - * / // % ** only.
#pragma once

#include <cstddef>
#include <string>

// Used once: Calculator{text}.evaluate(). Every error is a std::runtime_error
// whose message is a sentence for the user.
struct Calculator {
  std::string text;
  size_t pos = 0;

  double evaluate();
  double expression();
  double term();
  double unary();
  double primary();
  bool match(const char* token);
  void skip_ws();
};

// Integers below 9e15 in plain digits, everything else like "%.12g".
std::string format_number(double x);
