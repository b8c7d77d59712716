// A non-owning view of bytes, used to hand vocabulary words to callers
// (EnumerateVocab::Add) and to look words up without copying them. It is a
// std::string_view that also converts implicitly from std::string, so the
// same call sites take literals, strings and views. The viewed bytes must
// outlive the piece; nothing here is shared between threads.
#pragma once

#include <string>
#include <string_view>

class StringPiece : public std::string_view {
 public:
  constexpr StringPiece() noexcept = default;
  constexpr StringPiece(const char *str) : std::string_view(str) {}
  constexpr StringPiece(const char *data, size_type size) noexcept : std::string_view(data, size) {}
  constexpr StringPiece(std::string_view view) noexcept : std::string_view(view) {}
  StringPiece(const std::string &str) noexcept : std::string_view(str) {}

  std::string as_string() const { return std::string(data(), size()); }
};
