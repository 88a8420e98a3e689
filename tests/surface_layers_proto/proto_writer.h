/*
 * Builds protocol-buffer wire bytes by appending each field's key and payload to one growing
 * string, with every setter returning the same writer so calls chain. Nested messages are built in
 * their own writer and embedded through msg as length-delimited bytes. Free helpers build
 * rectangle and size messages this way.
 */
#pragma once
// A tiny protocol-buffer encoder for building compositor captures in tests.
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::test {

class ProtoWriter {
 public:
  // Emits seven bits per byte, lowest first, setting the high bit while more follow; e.g. 300
  // gives 0xAC 0x02.
  static std::string varint_bytes(std::uint64_t v) {
    std::string out;
    while (v >= 0x80) {
      out.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<char>(v));
    return out;
  }
  // Key is field shifted left three bits, OR the wire type; e.g. field 2, wire 5 gives 0x15.
  ProtoWriter& key(std::uint32_t field, int wire) {
    out_ += varint_bytes((static_cast<std::uint64_t>(field) << 3) | static_cast<std::uint64_t>(wire));
    return *this;
  }
  ProtoWriter& varint(std::uint32_t field, std::uint64_t v) {
    key(field, 0);
    out_ += varint_bytes(v);
    return *this;
  }
  // Expects exactly eight bytes, appended unchanged after the key.
  ProtoWriter& fixed64_raw(std::uint32_t field, std::string_view eight) {
    key(field, 1);
    out_ += eight;
    return *this;
  }
  ProtoWriter& fixed64(std::uint32_t field, std::uint64_t v) {
    key(field, 1);
    // Little-endian byte order, as the fixed64 wire type uses.
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return *this;
  }
  ProtoWriter& fixed32(std::uint32_t field, float f) {
    key(field, 5);
    // Writes the float's bit pattern, little-endian.
    const auto v = std::bit_cast<std::uint32_t>(f);
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return *this;
  }
  ProtoWriter& bytes(std::uint32_t field, std::string_view b) {
    key(field, 2);
    out_ += varint_bytes(b.size());
    out_ += b;
    return *this;
  }
  ProtoWriter& msg(std::uint32_t field, const ProtoWriter& m) { return bytes(field, m.str()); }
  ProtoWriter& raw(std::string_view b) {
    out_ += b;
    return *this;
  }
  const std::string& str() const { return out_; }

 private:
  std::string out_;
};

// RectProto with integer sides.
inline ProtoWriter rect_proto(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
  ProtoWriter w;
  // Widening through int64 sign-extends negative sides, so -1 encodes as ten varint bytes.
  w.varint(1, static_cast<std::uint64_t>(static_cast<std::int64_t>(l)))
      .varint(2, static_cast<std::uint64_t>(static_cast<std::int64_t>(t)))
      .varint(3, static_cast<std::uint64_t>(static_cast<std::int64_t>(r)))
      .varint(4, static_cast<std::uint64_t>(static_cast<std::int64_t>(b)));
  return w;
}

inline ProtoWriter float_rect_proto(float l, float t, float r, float b) {
  ProtoWriter w;
  w.fixed32(1, l).fixed32(2, t).fixed32(3, r).fixed32(4, b);
  return w;
}

inline ProtoWriter size_proto(std::int64_t w_, std::int64_t h) {
  ProtoWriter w;
  w.varint(1, static_cast<std::uint64_t>(w_)).varint(2, static_cast<std::uint64_t>(h));
  return w;
}

}  // namespace tavrin::test
