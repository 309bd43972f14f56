// A lock-free single-producer single-consumer ring of byte records (a 32-bit length, then
// the bytes). The producer may be a real-time thread: Write never blocks or allocates.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class MidiByteRing {
 public:
  explicit MidiByteRing(size_t capacity) : m_buf(capacity) {}

  // The whole record or nothing (false when it does not fit now).
  bool Write(const uint8_t* bytes, uint32_t n) {
    size_t need = 4 + size_t(n);
    size_t head = m_head.load(std::memory_order_relaxed);
    size_t tail = m_tail.load(std::memory_order_acquire);
    if (m_buf.size() - (head - tail) < need) return false;
    uint8_t len[4];
    std::memcpy(len, &n, 4);
    Put(head, len, 4);
    Put(head + 4, bytes, n);
    m_head.store(head + need, std::memory_order_release);
    return true;
  }
  // Reads one record into out; false when the ring is empty.
  bool Read(std::vector<uint8_t>& out) {
    size_t tail = m_tail.load(std::memory_order_relaxed);
    size_t head = m_head.load(std::memory_order_acquire);
    if (head == tail) return false;
    uint8_t len[4];
    Get(tail, len, 4);
    uint32_t n;
    std::memcpy(&n, len, 4);
    out.resize(n);
    Get(tail + 4, out.data(), n);
    m_tail.store(tail + 4 + n, std::memory_order_release);
    return true;
  }
  // The first record without taking it (false when the ring is empty); Pop takes it.
  bool Peek(std::vector<uint8_t>& out) const {
    size_t tail = m_tail.load(std::memory_order_relaxed);
    size_t head = m_head.load(std::memory_order_acquire);
    if (head == tail) return false;
    uint8_t len[4];
    Get(tail, len, 4);
    uint32_t n;
    std::memcpy(&n, len, 4);
    out.resize(n);
    Get(tail + 4, out.data(), n);
    return true;
  }
  void Pop() {
    size_t tail = m_tail.load(std::memory_order_relaxed);
    if (m_head.load(std::memory_order_acquire) == tail) return;
    uint8_t len[4];
    Get(tail, len, 4);
    uint32_t n;
    std::memcpy(&n, len, 4);
    m_tail.store(tail + 4 + n, std::memory_order_release);
  }
  bool Empty() const { return m_head.load(std::memory_order_acquire) == m_tail.load(std::memory_order_acquire); }
  // For a consumer that copies into memory of its own without allocating (a real-time
  // thread): the length of the first record (false when the ring is empty), then Take copies
  // that record's bytes to `out`, which holds at least that many, and takes it.
  bool FrontLength(uint32_t* n) const {
    size_t tail = m_tail.load(std::memory_order_relaxed);
    if (m_head.load(std::memory_order_acquire) == tail) return false;
    uint8_t len[4];
    Get(tail, len, 4);
    std::memcpy(n, len, 4);
    return true;
  }
  void Take(uint8_t* out) {
    uint32_t n;
    if (!FrontLength(&n)) return;
    size_t tail = m_tail.load(std::memory_order_relaxed);
    Get(tail + 4, out, n);
    m_tail.store(tail + 4 + n, std::memory_order_release);
  }
  // The ring's storage, e.g. to lock it in memory.
  const uint8_t* Storage() const { return m_buf.data(); }
  size_t Capacity() const { return m_buf.size(); }

 private:
  void Put(size_t pos, const uint8_t* p, size_t n) {
    if (!n) return;
    size_t at = pos % m_buf.size(), first = std::min(n, m_buf.size() - at);
    std::memcpy(&m_buf[at], p, first);
    if (n > first) std::memcpy(&m_buf[0], p + first, n - first);
  }
  void Get(size_t pos, uint8_t* p, size_t n) const {
    if (!n) return;
    size_t at = pos % m_buf.size(), first = std::min(n, m_buf.size() - at);
    std::memcpy(p, &m_buf[at], first);
    if (n > first) std::memcpy(p + first, &m_buf[0], n - first);
  }
  std::vector<uint8_t> m_buf;
  std::atomic<size_t> m_head{0};
  std::atomic<size_t> m_tail{0};
};
