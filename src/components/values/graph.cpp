// "Graph Dots" (a float array drawn as dots on a front panel) and "Float Array Draw" (a
// float array drawn with the mouse).
#include <algorithm>
#include <string>
#include <vector>

#include "components/values/arrayrecord.h"
#include "components/values/valuecommon.h"
#include "core/drawbase.h"
#include "core/factory.h"
#include "core/inst_output.h"
#include "platform/draw/draw.h"

using namespace values;

// Moves float arrays between connectors and the screen in both directions. The drawing component
// copies its input values at each draw call and maps them into an area, with no state of its own.
// The editing component owns an array and changes it by triggers: one input sets the length, one
// samples the mouse position and value, and one loads new contents. Successive samples of a drag
// are joined by straight lines, so the last index and value have to survive from one trigger to
// the next.
class CInstDrawGraphDots : public CInstDrawBase {
 public:
  using CInstDrawBase::CInstDrawBase;
  void L2R_Draw(int id, qv::Graphics* g, float ox, float oy, float z, int in, CInst* drawState,
                const float* clip) override {
    std::vector<float> values;
    // The input is tried as a float array first and as a graph buffer second. A null or empty
    // buffer leaves the list empty, and no dots are drawn.
    if (CFloatArray* a = PullFloatArray(this, 1, id)) {
      values = *a;
    } else if (CInstInput* gi = Input(1)) {
      if (CFloatBuffer* graph = gi->GetGraph(id); graph && graph->m_pData && graph->m_count > 0)
        values.assign(graph->m_pData, graph->m_pData + graph->m_count);
    }
    // Two values are the minimum because Dots divides by n - 1. The dots are drawn before the base
    // class draws.
    if (values.size() >= 2 && g) Dots(id, g, ox, oy, z, values);
    CInstDrawBase::L2R_Draw(id, g, ox, oy, z, in, drawState, clip);
  }
  std::string GetTypeName() override { return "Graph Dots"; }
  std::string GetHelpText() override {
    return "Draws a graph using a dot for each point. Dot size and colour can both be specified";
  }

 private:
  void Dots(int id, qv::Graphics* g, float ox, float oy, float z, const std::vector<float>& v) {
    CInstInput* areaIn = Input(2);
    float* area = areaIn ? areaIn->GetArea(id) : nullptr;
    if (!area) return;
    // The area holds x, y, width and height in unzoomed units. Positions are scaled and then
    // shifted by the view offset, sizes only scaled: x 10 at zoom 2 with offset 5 lands at 15.
    const float X = area[0] * z - ox, Y = area[1] * z - oy, W = area[2] * z, H = area[3] * z;
    CInstInput* colourIn = Input(3);
    uint32_t* colour = colourIn ? colourIn->GetColour(id) : nullptr;
    if (!colour) return;
    qv::SolidBrush brush{qv::Color(*colour)};
    const float r = PullFloat(this, 4, id) * z;
    // With nothing linked, zero lies in the middle of the area.
    const bool centre = HasLinks(this, 5) ? PullBool(this, 5, id) : true;
    const size_t n = v.size();
    for (size_t i = 0; i < n; ++i) {
      // The first dot sits on the left edge and the last on the right: five values over a width of
      // 100 fall at 0, 25, 50, 75 and 100.
      const float x = X + W * static_cast<float>(i) / static_cast<float>(n - 1);
      // Screen y grows downwards, so larger values are subtracted. For Y 0 and H 100, centred
      // values 1, 0 and -1 give 0, 50 and 100; otherwise 0 gives 100 and 1 gives 0.
      const float y = centre ? Y + H / 2.0f - H * v[i] / 2.0f : Y + H - H * v[i];
      g->FillEllipse(&brush, x - r, y - r, 2.0f * r, 2.0f * r);
    }
  }
};

class CInstFloatArrayDraw : public CInst {
 public:
  using CInst::CInst;
  // The pointer refers to the live member, which stays owned by this component; resizing or
  // drawing changes what its holder sees.
  CFloatArray* R2L_GetFloatArray(int, int) override { return &m_array; }
  void LoadProperties(qv::CArchive& ar, int) override { ReadArrayRecord(ar, m_array, GetTypeName()); }
  void SaveProperties(qv::CArchive& ar) override { WriteArrayRecord(ar, m_array); }
  void L2R_TriggerId(int id, int in) override {
    if (in == 0) {
      const int32_t n = PullInt(this, 0, id);
      if (n > kMaxArrayElements) return;  // out of range: nothing happens
      // A negative length counts as 0. An unchanged length returns without a trigger, and growing
      // keeps the old values and appends zeros.
      const size_t want = n < 0 ? 0 : static_cast<size_t>(n);
      if (want == m_array.size()) return;
      m_array.resize(want, 0.0f);
      SendOn(this, 0, id);
    } else if (in == 4) {
      Set(id);
    } else if (in == 5) {
      std::vector<float> values;
      CInstInput* ri = Input(5);
      CFloatBuffer* graph = ri ? ri->GetGraph(id) : nullptr;
      if (graph && graph->m_pData && graph->m_count > 0) {
        values.assign(graph->m_pData, graph->m_pData + graph->m_count);
      } else if (CFloatArray* a = PullFloatArray(this, 5, id)) {
        values = *a;
      }
      if (values.empty()) return;
      // The array keeps its own length: in an array of 5, three loaded values are followed by two
      // zeros, and of eight only the first five stay.
      values.resize(m_array.size(), 0.0f);
      m_array.swap(values);
    }
  }
  std::string GetTypeName() override { return "Float Array Draw"; }
  std::string GetHelpText() override { return "For drawing a line into a float array while dragging"; }

  CFloatArray m_array;
  int32_t m_lastIndex = 0;
  float m_lastValue = 0.0f;
  uint8_t m_dragging = 0, m_hasLast = 0;

 private:
  // An empty array makes last -1 and the result 0, which is no valid element; the range check in
  // put covers that case.
  int32_t Clamp(int32_t i) const {
    const int32_t last = static_cast<int32_t>(m_array.size()) - 1;
    return std::max(0, std::min(i, last));
  }
  // Takes one mouse sample. The start of a drag makes the current point its own predecessor, so
  // only one element is set, and a release clears the state before anything is drawn.
  void Set(int id) {
    const bool drag = PullBool(this, 3, id);
    if (!m_dragging && drag) {
      m_lastIndex = Clamp(PullInt(this, 1, id));
      m_lastValue = PullFloat(this, 2, id);
      m_hasLast = m_dragging = 1;
    } else if (m_dragging && !drag) {
      m_hasLast = m_dragging = 0;
    }
    if (!m_hasLast) return;
    const float v = PullFloat(this, 2, id);
    const int32_t e = Clamp(PullInt(this, 1, id));
    // Drawing goes into a copy, so that comparing it with the original shows whether a trigger is
    // due.
    CFloatArray copy = m_array;
    const int32_t l = m_lastIndex, count = static_cast<int32_t>(copy.size());
    const float u = m_lastValue;
    auto put = [&](int32_t k, float value) {
      if (k >= 0 && k < count) copy[static_cast<size_t>(k)] = value;
    };
    if (l < e) {
      // The end index is left to the next sample, which starts there with this value. From index
      // 2, value 0 to index 5, value 3 the slope is 1, and elements 2, 3 and 4 become 0, 1 and 2.
      const float slope = (v - u) / static_cast<float>(e - l);
      for (int32_t k = l; k < e; ++k) put(k, u + static_cast<float>(k - l) * slope);
    } else if (e < l) {
      // Leftwards both differences change sign: from index 5, value 3 to index 2, value 0 the
      // slope is again 1, and elements 5, 4 and 3 become 3, 2 and 1.
      const float slope = (v - u) / static_cast<float>(e - l);
      for (int32_t s = 0; s < l - e; ++s) put(l - s, u - static_cast<float>(s) * slope);
    } else if (e >= 0) {
      put(e, v);
    }
    if (copy != m_array) {
      m_array.swap(copy);
      SendOn(this, 0, id);
    }
    // Stored even when nothing changed, since the next segment has to start at this sample.
    m_lastIndex = e;
    m_lastValue = v;
  }
};

QV_REGISTER_COMPONENT(CInstDrawGraphDots, 618);
QV_REGISTER_COMPONENT(CInstFloatArrayDraw, 613);
