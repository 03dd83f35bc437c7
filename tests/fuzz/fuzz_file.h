/*
 * Puts a fuzz input on disk for code that reads files by path, either as one file or as
 * dicionario.txt in a folder that also has an empty scripts subfolder. Each object deletes what it
 * made when it goes.
 */
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace vormeta::fuzz {

// The fuzz input written to a file of its own, removed afterwards.
class ScratchFile {
 public:
  // The name holds only the process id, so two live objects of one class in one process share a
  // path.
  ScratchFile(const std::uint8_t* data, std::size_t size)
      : path_((std::filesystem::temp_directory_path() / ("vormeta-fuzz-" + std::to_string(getpid()))).string()) {
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<long>(size));
  }
  ~ScratchFile() { std::filesystem::remove(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// An installation folder whose dictionary is the fuzz input.
class ScratchDir {
 public:
  ScratchDir(const std::uint8_t* data, std::size_t size)
      : path_((std::filesystem::temp_directory_path() / ("vormeta-fuzz-dir-" + std::to_string(getpid()))).string()) {
    // create_directories makes the folder and its scripts subfolder in one call, and the
    // dictionary is written after.
    std::filesystem::create_directories(std::filesystem::path(path_) / "scripts");
    std::ofstream(std::filesystem::path(path_) / "dicionario.txt", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<long>(size));
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vormeta::fuzz
