#include "secret.h"

#include <algorithm>

namespace vormeta {

void WipeText(std::string& text) {
  // Through a volatile pointer, so that the stores are not dropped as dead.
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = '\0';
  text.clear();
}

Secret::Secret(std::string&& text) : bytes_(text.begin(), text.end()) { WipeText(text); }

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Wipe();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

Secret::~Secret() { Wipe(); }

Secret Secret::Copy() const {
  Secret copy;
  copy.bytes_ = bytes_;
  return copy;
}

void Secret::Append(std::string_view text) {
  if (bytes_.size() + text.size() > bytes_.capacity()) {
    std::vector<char> larger;
    larger.reserve(std::max(bytes_.capacity() * 2, bytes_.size() + text.size()) + 16);
    larger.assign(bytes_.begin(), bytes_.end());
    Wipe();
    bytes_ = std::move(larger);
  }
  bytes_.insert(bytes_.end(), text.begin(), text.end());
}

void Secret::Wipe() {
  volatile char* bytes = bytes_.data();
  for (std::size_t i = 0; i < bytes_.size(); ++i) bytes[i] = '\0';
  bytes_.clear();
}

}  // namespace vormeta
