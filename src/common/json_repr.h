// The host's str() and repr() of a JSON value as the host's json module
// would hand it over: None, True/False, ints in decimal, floats as repr,
// texts quoted the way repr quotes a str, lists as "[a, b]" and dicts as
// "{'k': v}" with their members in order.
//
// str() and repr() differ only for a text at the top level, which str()
// gives unchanged; inside a list or a dict every element is its repr.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "common/json_value.h"

namespace quarrin::json {

// repr(value). REQUIRES: texts are valid UTF-8.
std::string repr(const Value& value);
void append_repr(std::string& out, const Value& value);

// str(value): a text as it stands, anything else as repr().
std::string str(const Value& value);

// repr(text) of a str: single quotes unless the text holds a single quote
// and no double quote; backslash, the quote, \t, \n and \r escaped; other
// control characters as \xNN and non-printable code points as \xNN, \uNNNN
// or \UNNNNNNNN (str.isprintable decides).
void append_str_repr(std::string& out, std::string_view text);

}  // namespace quarrin::json
