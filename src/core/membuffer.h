// MemBuffer: the value on Mem connectors, a block of raw memory (as a rule interleaved 32-bit
// float samples) that one component produces and owns, and that any number of components read,
// compiled stream code among them.
//
// Protocol:
//   - A producer makes its new mem (or none) current and sends its Mem output so that readers
//     pull again, then releases the old one with ReleaseMemBuffer: under the engine lock the
//     MemBuffer is destroyed (its readers still registered forget it, in registration order)
//     and the old data is freed, so stream code never reads freed memory.
//   - A reader keeps a MemReaderLink: Take(pulled mem) registers with a new mem (leaving the
//     old mem's list) or forgets on none; Drop() on Detach and in the reader's destructor
//     leaves the list, so a mem never calls a reader that switched away or is gone.
//   - IMemReader::ForgetMem(mem) is called by a dying mem; the reader acts only when that mem
//     is the one it holds, and must not touch the reader list during the call.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

class MemBuffer;

// A component that reads mems.
class IMemReader {
 public:
  // The mem is being destroyed: forget it when it is the one held (pointer, size and stream
  // data words that address it become 0).
  virtual void ForgetMem(MemBuffer* mem) = 0;

 protected:
  ~IMemReader() = default;
};

class MemBuffer {
 public:
  MemBuffer(void* data, int32_t size, int32_t channels) : m_pData(data), m_size(size), m_channels(channels) {}
  // Tells every registered reader, in registration order, to forget this mem; the data is
  // the producer's and is not freed.
  ~MemBuffer() {
    std::vector<IMemReader*> readers;
    readers.swap(m_readers);
    for (IMemReader* r : readers) r->ForgetMem(this);
  }
  MemBuffer(const MemBuffer&) = delete;
  MemBuffer& operator=(const MemBuffer&) = delete;

  // Appends the reader unless it is listed already.
  void AddReader(IMemReader* r) {
    if (std::find(m_readers.begin(), m_readers.end(), r) == m_readers.end()) m_readers.push_back(r);
  }
  // Removes every entry of the reader.
  void RemoveReader(IMemReader* r) { m_readers.erase(std::remove(m_readers.begin(), m_readers.end(), r), m_readers.end()); }
  bool HasReader(IMemReader* r) const { return std::find(m_readers.begin(), m_readers.end(), r) != m_readers.end(); }

  void* m_pData;
  int32_t m_size;
  std::vector<IMemReader*> m_readers;
  int32_t m_channels;  // 1 mono, 2 interleaved stereo, 0 not a plain wave
};

// Destroys a producer's old mem and then frees its data (freeData may be empty), both under
// the process-wide engine lock so that no stream build or audio buffer runs meanwhile.
// Defined in core/membuffer.cpp.
void ReleaseMemBuffer(MemBuffer* mem, const std::function<void()>& freeData);

// The reader's side: the mem it holds and the data it took from it.
class MemReaderLink {
 public:
  explicit MemReaderLink(IMemReader* owner) : m_owner(owner) {}
  ~MemReaderLink() { Drop(); }
  MemReaderLink(const MemReaderLink&) = delete;
  MemReaderLink& operator=(const MemReaderLink&) = delete;

  // After a pull: a different mem is joined (the old one left), none forgets. Answers whether
  // the held mem changed.
  bool Take(MemBuffer* mem) {
    if (mem == m_mem) return false;
    if (m_mem) m_mem->RemoveReader(m_owner);
    m_mem = mem;
    if (mem) {
      mem->AddReader(m_owner);
      m_data = mem->m_pData;
      m_size = mem->m_size;
    } else {
      m_data = nullptr;
      m_size = 0;
    }
    return true;
  }
  // Leaves the held mem's list and forgets it (Detach, destruction).
  void Drop() {
    if (m_mem) m_mem->RemoveReader(m_owner);
    Clear();
  }
  // From IMemReader::ForgetMem: forgets when mem is the held one (the list is not touched).
  bool Forget(MemBuffer* mem) {
    if (!mem || mem != m_mem) return false;
    Clear();
    return true;
  }
  MemBuffer* Mem() const { return m_mem; }
  void* Data() const { return m_data; }
  int32_t Size() const { return m_size; }

 private:
  void Clear() {
    m_mem = nullptr;
    m_data = nullptr;
    m_size = 0;
  }
  IMemReader* m_owner;
  MemBuffer* m_mem = nullptr;
  void* m_data = nullptr;
  int32_t m_size = 0;
};
