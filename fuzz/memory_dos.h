// A DOS call routine over files held in memory, so that the extractor and
// the readers of the other fuzz targets can be run on thousands of inputs
// (fuzzing, the corpus tests, cut archives) without touching the disk. Paths are plain strings; a
// file can be created only in a directory that exists. Written bytes are counted, and kept when
// asked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace memorydos {

namespace dos = platform::dos;

class MemoryDos {
 public:
  explicit MemoryDos(bool keepData = true) : keepData_(keepData) {}

  void AddFile(const std::string& path, std::vector<uint8_t> data, bool readOnly = false) {
    files_[path] = {std::move(data), readOnly};
  }
  void AddDirectory(const std::string& path) { directories_.insert(path); }
  const std::vector<uint8_t>* File(const std::string& path) const {
    auto it = files_.find(path);
    return it == files_.end() ? nullptr : &it->second.data;
  }
  bool HasDirectory(const std::string& path) const { return directories_.count(path) > 0; }
  uint64_t BytesWritten() const { return written_; }
  size_t OpenHandles() const { return handles_.size(); }
  // Files and directories created, in order.
  const std::vector<std::string>& Created() const { return created_; }

  dos::Result Call(const dos::Call& call) {
    const uint16_t function = call.function & 0xFF00;
    switch (function) {
      case dos::kFnOpen & 0xFF00: {
        auto it = files_.find(std::string(call.path));
        if (it == files_.end()) return Fail(dos::kErrFileNotFound);
        return NewHandle(std::string(call.path));
      }
      case dos::kFnCreate & 0xFF00: {
        std::string path(call.path);
        if (directories_.count(path) || path.empty() || path.back() == '/')
          return Fail(dos::kErrAccessDenied);
        if (!ParentExists(path)) return Fail(dos::kErrPathNotFound);
        auto it = files_.find(path);
        if (it != files_.end() && it->second.readOnly) return Fail(dos::kErrAccessDenied);
        files_[path] = {};
        created_.push_back(path);
        return NewHandle(path);
      }
      case dos::kFnClose & 0xFF00:
        if (handles_.erase(call.handle) == 0) return Fail(dos::kErrInvalidHandle);
        return {};
      case dos::kFnRead & 0xFF00: {
        Open* h = Find(call.handle);
        if (h == nullptr) return Fail(dos::kErrInvalidHandle);
        if (call.atOffset) h->pos = static_cast<uint64_t>(call.offset);
        const std::vector<uint8_t>& data = files_[h->path].data;
        uint64_t n = 0;
        if (h->pos < data.size()) n = std::min<uint64_t>(call.count, data.size() - h->pos);
        if (n > 0) std::memcpy(call.buffer, data.data() + h->pos, n);
        h->pos += n;
        dos::Result r;
        r.value = static_cast<int64_t>(n);
        return r;
      }
      case dos::kFnWrite & 0xFF00: {
        Open* h = Find(call.handle);
        if (h == nullptr) return Fail(dos::kErrInvalidHandle);
        if (call.atOffset) h->pos = static_cast<uint64_t>(call.offset);
        written_ += call.count;
        if (keepData_) {
          std::vector<uint8_t>& data = files_[h->path].data;
          if (data.size() < h->pos + call.count) data.resize(h->pos + call.count);
          std::memcpy(data.data() + h->pos, call.data, call.count);
        }
        h->pos += call.count;
        dos::Result r;
        r.value = call.count;
        return r;
      }
      case dos::kFnSeek & 0xFF00: {
        Open* h = Find(call.handle);
        if (h == nullptr) return Fail(dos::kErrInvalidHandle);
        int64_t base = 0;
        uint8_t origin = call.function & 0xFF;
        if (origin == dos::kSeekCurrent) base = static_cast<int64_t>(h->pos);
        if (origin == dos::kSeekEnd) base = static_cast<int64_t>(files_[h->path].data.size());
        int64_t pos = base + call.offset;
        if (pos < 0) return Fail(dos::kErrInvalidFunction);
        h->pos = static_cast<uint64_t>(pos);
        dos::Result r;
        r.value = pos;
        return r;
      }
      case dos::kFnGetFileDateTime & 0xFF00:
        if (Find(call.handle) == nullptr) return Fail(dos::kErrInvalidHandle);
        return {};
      case dos::kFnGetAttributes & 0xFF00: {
        std::string path(call.path);
        dos::Result r;
        if (directories_.count(path)) {
          r.value = dos::kAttrDirectory;
          return r;
        }
        auto it = files_.find(path);
        if (it == files_.end()) return Fail(dos::kErrFileNotFound);
        r.value = it->second.readOnly ? dos::kAttrReadOnly : 0;
        return r;
      }
      case dos::kFnMakeDir & 0xFF00: {
        std::string path(call.path);
        if (directories_.count(path) || files_.count(path)) return Fail(dos::kErrAccessDenied);
        if (!ParentExists(path)) return Fail(dos::kErrPathNotFound);
        directories_.insert(path);
        created_.push_back(path);
        return {};
      }
      case dos::kFnDelete & 0xFF00: {
        auto it = files_.find(std::string(call.path));
        if (it == files_.end()) return Fail(dos::kErrFileNotFound);
        if (it->second.readOnly) return Fail(dos::kErrAccessDenied);
        files_.erase(it);
        return {};
      }
      default:
        return Fail(dos::kErrInvalidFunction);
    }
  }

 private:
  struct Stored {
    std::vector<uint8_t> data;
    bool readOnly = false;
  };
  struct Open {
    std::string path;
    uint64_t pos = 0;
  };

  static dos::Result Fail(uint16_t error) {
    dos::Result r;
    r.error = error;
    return r;
  }
  dos::Result NewHandle(const std::string& path) {
    int handle = nextHandle_++;
    handles_[handle] = {path, 0};
    dos::Result r;
    r.value = handle;
    return r;
  }
  Open* Find(int handle) {
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : &it->second;
  }
  bool ParentExists(const std::string& path) const {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos || directories_.count(path.substr(0, slash)) > 0;
  }

  bool keepData_;
  std::map<std::string, Stored> files_;
  std::set<std::string> directories_;
  std::map<int, Open> handles_;
  std::vector<std::string> created_;
  int nextHandle_ = 5;
  uint64_t written_ = 0;
};

// Installs a MemoryDos as the call routine for the lifetime of the object.
class ScopedMemoryDos {
 public:
  explicit ScopedMemoryDos(MemoryDos& fs)
      : scope_([&fs](const dos::Call& call) { return fs.Call(call); }) {}

 private:
  dos::ScopedCallRoutine scope_;
};

}  // namespace memorydos
