/*
 * Turns the bytes of a Standard MIDI File into a list of messages stamped with sample frames.
 * ReadMidiData tells the header failures apart, has ValidateSmf walk the chunks and their events
 * without keeping anything, and then lets libsmf parse the same bytes and work out the event
 * times. What it copies out is sorted by frame and owns its bytes, so nothing refers to the
 * library's record once that is deleted.
 */
#include "midifile.h"

#include <glib.h>  // before smf.h, which includes it inside extern "C"
#include <smf.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// Checks the whole structure of a Standard MIDI File before the MIDI library reads it (the
// library trusts lengths and asserts on damaged data): the header, every chunk inside the
// file, every event inside its track, and the declared track count.
bool ValidateSmf(const std::vector<uint8_t>& d, std::string* why) {
  if (d.size() < 14 || std::memcmp(d.data(), "MThd", 4) != 0) {
    *why = "no complete MThd header";
    return false;
  }
  // Neither reader checks bounds: the 14-byte minimum above covers the header fields, and the
  // loop's pos + 8 test covers each chunk's length.
  auto be32 = [&](size_t p) { return (uint32_t(d[p]) << 24) | (uint32_t(d[p + 1]) << 16) | (uint32_t(d[p + 2]) << 8) | d[p + 3]; };
  auto be16 = [&](size_t p) { return uint32_t((d[p] << 8) | d[p + 1]); };
  if (be32(4) != 6) {
    *why = "bad header length";
    return false;
  }
  uint32_t format = be16(8), tracks = be16(10), division = be16(12);
  if (format > 2 || tracks == 0 || division == 0) {
    *why = "bad header fields";
    return false;
  }
  // Frames-per-second timing and independent tracks: the MIDI library refuses them (and
  // loses the record it made).
  if (division & 0x8000) {
    *why = "SMPTE time division is not supported";
    return false;
  }
  if (format == 2) {
    *why = "format 2 (independent tracks) is not supported";
    return false;
  }
  size_t pos = 14;
  uint32_t found = 0;
  while (pos + 8 <= d.size()) {
    uint32_t len = be32(pos + 4);
    bool isTrack = std::memcmp(&d[pos], "MTrk", 4) == 0;
    size_t start = pos + 8;
    // The loop condition keeps start within the data, so the subtraction cannot wrap, where start
    // + len could with a 32-bit size_t.
    if (len > d.size() - start) {
      *why = "chunk runs past the end of the file";
      return false;
    }
    size_t end = start + len;
    if (isTrack) {
      ++found;
      size_t p = start;
      uint8_t running = 0;
      bool ended = false;
      // Reads a variable-length number of at most four bytes, seven bits each, high bits first: 81
      // 48 gives 1 * 128 + 72 = 200. A fourth byte with its top bit still set fails.
      auto varlen = [&](uint32_t* v) {
        *v = 0;
        for (int i = 0; i < 4; ++i) {
          if (p >= end) return false;
          uint8_t b = d[p++];
          *v = (*v << 7) | (b & 0x7F);
          if (!(b & 0x80)) return true;
        }
        return false;
      };
      while (p < end && !ended) {
        uint32_t delta, n;
        if (!varlen(&delta)) {
          *why = "damaged delta time";
          return false;
        }
        if (p >= end) {
          *why = "event missing";
          return false;
        }
        uint8_t st = d[p];
        if (st == 0xFF) {
          if (p + 2 > end) {
            *why = "truncated meta event";
            return false;
          }
          uint8_t type = d[p + 1];
          p += 2;
          if (!varlen(&n) || n > end - p) {
            *why = "damaged meta event";
            return false;
          }
          // The MIDI library reads a tempo's three bytes whatever the length says.
          if (type == 0x51 && n < 3) {
            *why = "damaged tempo event";
            return false;
          }
          p += n;
          if (type == 0x2F) ended = true;
          running = 0;
        } else if (st == 0xF7) {
          // Escaped system-exclusive data: the MIDI library cannot read it (it asserts).
          *why = "escaped system-exclusive events are not supported";
          return false;
        } else if (st == 0xF0) {
          ++p;
          if (!varlen(&n) || n > end - p || n == 0) {
            *why = "damaged system-exclusive event";
            return false;
          }
          p += n;
          running = 0;
        } else {
          // With running status the byte at p is already data, so p stays put: after 90 3C 40, an
          // event of just 3E 40 is read as another 90 with two data bytes.
          if (st & 0x80) {
            if (st >= 0xF0) {
              *why = "unexpected status byte";
              return false;
            }
            running = st;
            ++p;
          } else if (!running) {
            *why = "data byte without status";
            return false;
          }
          uint8_t cmd = running & 0xF0;
          size_t need = (cmd == 0xC0 || cmd == 0xD0) ? 1 : 2;
          if (need > end - p) {
            *why = "truncated event";
            return false;
          }
          for (size_t i = 0; i < need; ++i)
            if (d[p + i] & 0x80) {
              *why = "bad data byte";
              return false;
            }
          p += need;
        }
      }
      if (!ended) {
        *why = "track without end";
        return false;
      }
    }
    // Bytes after a track's end event are passed over here, as are whole chunks that are not MTrk.
    pos = end;
  }
  if (pos != d.size()) {
    *why = "trailing bytes";
    return false;
  }
  if (found != tracks) {
    *why = "track count differs from the header";
    return false;
  }
  return true;
}

bool ReadMidiData(const std::vector<uint8_t>& data, int rate, std::vector<MidiItem>* items, std::string* why) {
  // Checked ahead of ValidateSmf, which gives one reason for both cases: three bytes are reported
  // as no header, ten that start with MThd as a truncated one.
  if (data.size() < 4 || std::memcmp(data.data(), "MThd", 4) != 0) {
    *why = "no MThd header";
    return false;
  }
  if (data.size() < 14) {
    *why = "truncated header";
    return false;
  }
  if (!ValidateSmf(data, why)) return false;
  smf_t* smf = smf_load_from_memory(data.data(), static_cast<int>(data.size()));
  if (!smf) {
    *why = "damaged or truncated data";
    return false;
  }
  smf_event_t* ev;
  while ((ev = smf_get_next_event(smf)) != nullptr) {
    // Metadata is not passed on; tempo changes have already been counted in the library's
    // time_seconds.
    if (smf_event_is_metadata(ev) || ev->midi_buffer_length < 1) continue;
    MidiItem it;
    it.frame = static_cast<int64_t>(std::llround(ev->time_seconds * rate));
    it.bytes.assign(ev->midi_buffer, ev->midi_buffer + ev->midi_buffer_length);
    items->push_back(std::move(it));
  }
  smf_delete(smf);
  // Stable, so messages that fall on the same frame keep the order the library gave them, such as
  // a note-off before a note-on.
  std::stable_sort(items->begin(), items->end(), [](const MidiItem& a, const MidiItem& b) { return a.frame < b.frame; });
  return true;
}

