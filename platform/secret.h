#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vormeta {

// A password, or a text that holds one (a connection string): one owner,
// never copied by accident, its bytes wiped when it goes. Every connection
// string is built as one (SqlServerConnectionString) and handed to the
// driver as one, so no plain copy of a password outlives the call that
// needed it.
class Secret {
 public:
  Secret() = default;
  // Takes the text's bytes and wipes the text.
  explicit Secret(std::string&& text);
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept = default;
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  std::string_view View() const { return {bytes_.data(), bytes_.size()}; }
  bool Empty() const { return bytes_.empty(); }
  // A second owner of the same bytes, for a call that must hand them on.
  Secret Copy() const;
  // Appends, wiping any buffer the text leaves behind as it grows.
  void Append(std::string_view text);

 private:
  void Wipe();
  std::vector<char> bytes_;
};

// Overwrites a plain copy of a secret before it is freed.
void WipeText(std::string& text);

}  // namespace vormeta
