#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "text_file.h"

namespace vormeta::text {

// Bytes set aside to be read back once, in order: held in memory up to a
// buffer, then in a file beside path (AsideName), so that what is held at
// once does not grow with them. The file is removed when the object goes.
class ScratchFile {
 public:
  // path: the file the bytes are for, which failures name.
  explicit ScratchFile(std::string path);
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  // Fails naming path (a full disk as kDiskFull).
  void Write(std::string_view bytes);
  // Every byte written so far, in order, into target.
  void CopyInto(FileAside& target);

 private:
  void Flush();

  std::string path_;
  std::string scratch_;  // the file's name, once it is made
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
  std::string pending_;
};

}  // namespace vormeta::text
