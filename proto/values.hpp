// The text forms the JSON frames and state records use for byte values: content ids and path
// hashes as hex, other byte strings as base64, UUIDs as hyphenated text; the readers take a
// buffered JSON value and fail with the JSON reader's vocabulary (no position: the frame reader
// adds it).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/read.hpp"
#include "core/uuid/uuid.hpp"
#include "proto/cas.hpp"

namespace norv::proto {

using Uuid = uuid::Uuid;

// 32 bytes made with the path key; same text form and reader as a content id.
using PathHash = std::array<uint8_t, 32>;

// What a refused value was, as the type and value messages quote it ("unit value" for null).
std::string found(const json::Content& v);
// "invalid type: {found}, expected {what}" as a reader error without position.
[[noreturn]] void invalid_type(const json::Content& v, std::string_view what);
[[noreturn]] void invalid_value(const json::Content& v, std::string_view what);

// Readers of one buffered value; they throw json::JsonReadError without position.
cas::Cid read_cid(const json::Content& v);
PathHash read_path_hash(const json::Content& v);
std::vector<uint8_t> base64_decode_field(const json::Content& v);
Uuid read_uuid(const json::Content& v);
int64_t read_i64(const json::Content& v);
uint64_t read_u64(const json::Content& v);
uint32_t read_u32(const json::Content& v);
bool read_bool(const json::Content& v);
std::string read_text(const json::Content& v);

// Writers append a JSON string to `out`.
void write_cid(std::string& out, const cas::Cid& c);
void base64_encode_field(std::string& out, std::span<const uint8_t> bytes);
void write_uuid(std::string& out, const Uuid& u);

}  // namespace norv::proto
