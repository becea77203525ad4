// JSON for the whole system: nlohmann::json to build and parse, and one
// writer of our own for every byte that leaves the process, so that numbers
// are always written the same way:
//  - a whole-valued double is written without a fraction ("43", not "43.0");
//  - other doubles get the shortest text that reads back exactly, in
//    exponent form only below 1e-6 or from 1e21 on ("1e-7", "1e+21");
//  - objects of nlohmann::json are written with keys in ascending byte order,
//    those of ordered_json in insertion order (records keep field order);
//  - invalid UTF-8 in a text is written as U+FFFD instead of failing.
// Parsing never throws: a bad document is an Error.
//
// All functions are pure and safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/core/error.h"
#include "backend/core/value.h"

namespace qd::json {

using Json = nlohmann::json;                // objects sorted by key
using OrderedJson = nlohmann::ordered_json;  // objects in insertion order

// The text of one double as the writer puts it.
std::string FormatNumber(double d);

// Writes compact JSON (indent < 0) or indented JSON with `indent` blanks per
// level. A non-finite number is written as null.
std::string Dump(const Json& j, int indent = -1);
std::string Dump(const OrderedJson& j, int indent = -1);
std::string Dump(const Value& v, int indent = -1);
// What Dump writes (compact), appended to `out`: for answers written piece
// by piece into one text.
void DumpTo(std::string& out, const Json& j);
void DumpTo(std::string& out, const OrderedJson& j);
// A text, an integer or a double as Dump writes it, appended to `out`.
void DumpStringTo(std::string& out, std::string_view text);
void DumpIntegerTo(std::string& out, int64_t n);
void DumpUnsignedTo(std::string& out, uint64_t n);
void DumpNumberTo(std::string& out, double d);

// As Dump, but a non-finite number is an error ("json: unsupported value: NaN").
Result<std::string> Marshal(const Json& j, int indent = -1);
Result<std::string> Marshal(const OrderedJson& j, int indent = -1);

// Parses one document; trailing content other than white space is an error.
Result<Json> Parse(std::string_view text);
Result<OrderedJson> ParseOrdered(std::string_view text);
// Parse, for a document that must be an object: any other kind is the error
// "json: cannot unmarshal KIND into value of type map".
Result<Json> ParseObject(std::string_view text);

// The bridge to loose values. Every JSON number becomes a Double; objects
// become maps. Integers of every kind become JSON integers, Time its text.
Value ToValue(const Json& j);
Value ToValue(const OrderedJson& j);
OrderedJson FromValue(const Value& v);

// The name of a JSON value's type in decoding messages ("string", "number",
// "bool", "array", "object", "null").
std::string_view TypeName(const Json& j);
std::string_view TypeName(const OrderedJson& j);

}  // namespace qd::json
