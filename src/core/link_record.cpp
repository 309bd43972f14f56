// Bend points and the link's archive record.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "platform/archive.h"
#include "platform/msgbox.h"

// ------------------------------------------------------------------------------------------
// CBendPoints

uint8_t CBendPoints::GetX(int i) const { return Exists(i) ? m_pData[2 * i] : 0; }
uint8_t CBendPoints::GetY(int i) const { return Exists(i) ? m_pData[2 * i + 1] : 0; }

// The length counts bytes, two for each point, in a 16-bit field: 32764 may still grow to 32766,
// and the check stops there so the cast below cannot overflow.
void CBendPoints::Append(uint8_t x, uint8_t y) {
  if (m_length >= 32765) return;
  uint8_t* d = new uint8_t[m_length + 2];
  // An empty list may have no buffer, and memcpy must not get a null source even for zero bytes.
  if (m_length) std::memcpy(d, m_pData, m_length);
  d[m_length] = x;
  d[m_length + 1] = y;
  delete[] m_pData;
  m_pData = d;
  m_length = static_cast<int16_t>(m_length + 2);
}

void CBendPoints::Set(int i, uint8_t x, uint8_t y) {
  if (!Exists(i)) return;
  m_pData[2 * i] = x;
  m_pData[2 * i + 1] = y;
}

// Puts the new point before point i, which must exist, so adding at the end takes Append. With
// three points and i = 1, two bytes are copied, the new pair fills bytes 2 and 3, and the other
// four bytes follow from byte 4.
void CBendPoints::Insert(int i, uint8_t x, uint8_t y) {
  if (!Exists(i) || m_length >= 32765) return;
  uint8_t* d = new uint8_t[m_length + 2];
  std::memcpy(d, m_pData, 2 * i);
  d[2 * i] = x;
  d[2 * i + 1] = y;
  std::memcpy(d + 2 * i + 2, m_pData + 2 * i, m_length - 2 * i);
  delete[] m_pData;
  m_pData = d;
  m_length = static_cast<int16_t>(m_length + 2);
}

void CBendPoints::Remove(int i) {
  if (!Exists(i)) return;
  int n = m_length - 2;
  // Taking out the only point leaves a null buffer and length 0, the state Append can start from.
  uint8_t* d = n > 0 ? new uint8_t[n] : nullptr;
  if (d) {
    std::memcpy(d, m_pData, 2 * i);
    std::memcpy(d + 2 * i, m_pData + 2 * i + 2, m_length - 2 * i - 2);
  }
  delete[] m_pData;
  m_pData = d;
  m_length = static_cast<int16_t>(n);
}

// Coordinates stay bytes, so a sum keeps its low eight bits: 250 moved by 10 becomes 4.
void CBendPoints::Offset(int dx, int dy) {
  for (int i = 0; i + 1 < m_length; i += 2) {
    m_pData[i] = static_cast<uint8_t>(m_pData[i] + dx);
    m_pData[i + 1] = static_cast<uint8_t>(m_pData[i + 1] + dy);
  }
}

// ------------------------------------------------------------------------------------------
// Record

namespace {
// Failures are shown after the engine lock is released when the caller holds it, so that
// audio never waits on a dialog.
void ReportLinkFailure(const std::string& text) {
  if (IsEngineLockHeld()) qv::PostMessageBox(text);
  else qv::MessageBox(text);
}
}  // namespace

// LoadBin reads these fields back in the same order and widths, so the two must change together.
void CLink::SaveBin(qv::CArchive& ar) {
  // The count is one byte: a link keeps at most 255 bend points in a schematic.
  int count = m_pBendPoints ? std::min(m_pBendPoints->GetCount(), 255) : 0;
  ar << static_cast<uint8_t>(count);
  for (int i = 0; i < count; ++i) ar << m_pBendPoints->GetX(i) << m_pBendPoints->GetY(i);
  // A missing end is written as -1, which LoadBin turns away as out of range.
  ar << static_cast<int16_t>(m_pStart ? m_pStart->GetOwnerListIndex() : -1);
  ar << static_cast<uint8_t>(m_pStart ? m_pStart->GetIndex() : 0);
  ar << static_cast<int16_t>(m_pEnd ? m_pEnd->GetOwnerListIndex() : -1);
  ar << static_cast<uint8_t>(m_pEnd ? m_pEnd->GetIndex() : 0);
  // One byte holds each position, so place 300 is stored as 44; stored positions can tell apart at
  // most 256 links.
  ar << static_cast<uint8_t>(m_outputPosition) << static_cast<uint8_t>(m_inputPosition);
}

void CLink::LoadBin(qv::CArchive& ar, int fileVersion, bool levelOrders) {
  int storedVersion = m_pParent ? ModuleOps::GetStoredFileVersion(m_pParent) : GetFileVersion();
  if (fileVersion > 1 || storedVersion >= 3) {
    uint8_t count = 0;
    ar >> count;
    // The exported run-time never draws links and drops their bends; a program started for
    // editing keeps them (the window draws them and the kept file holds them).
    const bool exported = RunningModeFlags::exported && !RunningModeFlags::programEdits;
    if (count != 0 && !m_pBendPoints && !exported) m_pBendPoints = new CBendPoints();
    // The pairs are read even when they are dropped, because the component indices start right
    // after the last pair.
    for (int i = 0; i < count; ++i) {
      uint8_t x, y;
      ar >> x >> y;
      if (!exported) m_pBendPoints->Append(x, y);
    }
  } else {
    // Records this old hold one 16-bit value in place of the bends; it is read just to reach the
    // next field.
    int16_t old;
    ar >> old;
  }
  int16_t startIndex, endIndex;
  uint8_t startOutput, endInput;
  ar >> startIndex >> startOutput >> endIndex >> endInput;
  if (fileVersion >= 62) {
    uint8_t outPos = 0, inPos = 0;
    ar >> outPos >> inPos;
    m_outputPosition = outPos;
    m_inputPosition = inPos;
  }

  int n = ModuleOps::GetComponentCount(m_pParent);
  char buf[512];
  if (startIndex < 0 || startIndex >= n || endIndex < 0 || endIndex >= n) {
    std::snprintf(buf, sizeof buf,
                  "Could not create link inside module %s. Please report to the software support team.",
                  ModuleOps::GetCaption(m_pParent).c_str());
    ReportLinkFailure(buf);
    return;
  }
  CInst* S = ModuleOps::GetComponentAt(m_pParent, startIndex);
  CInst* E = ModuleOps::GetComponentAt(m_pParent, endIndex);
  if (!S) {
    std::snprintf(buf, sizeof buf, "CLink::LoadBin> pStart==NULL startArrayPosition=%d", startIndex);
    ReportLinkFailure(buf);
  }
  if (!E) {
    std::snprintf(buf, sizeof buf, "CLink::LoadBin> pEnd==NULL startCaption=%s endArrayPosition=%d",
                  S ? S->GetCaption().c_str() : "", endIndex);
    ReportLinkFailure(buf);
  }
  // A missing component leaves the link without ends; the module loader then drops it.
  if (!S || !E) return;
  // This test comes before either end is assigned, so an input that is not there leaves the link
  // in no connector's list.
  if (endInput >= E->GetInputCount() || !E->Input(endInput)) return;
  m_pEnd = E->Input(endInput);
  if (startOutput < S->GetOutputCount()) m_pStart = S->Output(startOutput);
  if (m_pStart && m_pEnd) {
    // Records before version 62 carry no positions, so there is nothing to sort by.
    bool sort = fileVersion >= 62;
    if (sort && levelOrders) {
      m_pStart->AppendLoadedLink(this);
      m_pEnd->AppendLoadedLink(this);
      return;
    }
    m_pStart->AddLink(this, false, sort);
    m_pEnd->AddLink(this, false, sort);
  }
}
