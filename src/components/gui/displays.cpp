/*
 * Feeds signal data into plots drawn inside a component's own symbol. The wave and FFT displays
 * copy an incoming array into the sample buffer of their base class, scale it there and ask for a
 * redraw; the envelope display keeps a copy of a graph and turns it into line points when drawn.
 * The poly display works the other way round: assembled per-sample code fills a capture buffer, a
 * main-thread timer watches its position, and a full capture becomes a graph that is announced on
 * output 1. Points that are not finite are left out of the lines drawn here.
 */
#include "components/gui/displays.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "compiler/assembler.h"
#include "core/drawhelpers.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/processhooks.h"
#include "core/synth.h"
#include "dsp/complexfft.h"
#include "dsp/fft.h"
#include "dsp/fftroutines.h"
#include "modules/instcustom.h"
#include "platform/draw/draw.h"
#include "platform/exec/exec.h"
#include "platform/mainloop.h"

QV_REGISTER_COMPONENT(CInstPolyDisplay, 21);
QV_REGISTER_COMPONENT(CInstDispFFT, 26);
QV_REGISTER_COMPONENT(CInstDispFFTLog2, 48);
QV_REGISTER_COMPONENT(CInstDispEnvelope, 49);
QV_REGISTER_COMPONENT(CInstDispWave, 51);

namespace {

constexpr double kPi = 3.141592653589793;

// The redraw request of the displays: only while their module is the one shown.
void RequestRedraw(CInst* c) {
  CSynth* s = c->GetSynth();
  if (s && c->GetParent() && c->GetParent() == s->m_pCurrentModule) s->InvalidateView(c);
}

// `fmt` must consume exactly one double; integer arguments are converted by the parameter type.
// Text beyond 63 characters is cut off.
std::string Format(const char* fmt, double v) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, v);
  return text;
}

// A polyline through runs of finite points: a value that is not finite breaks the line.
void DrawRuns(qv::Graphics* g, const qv::Pen* pen, const std::vector<std::vector<float>>& runs) {
  for (const auto& run : runs) {
    // Coordinates lie in pairs, so fewer than four floats is less than two points and gives no
    // line.
    if (run.size() < 4) continue;
    std::vector<qv::PointF> pts;
    for (size_t i = 0; i + 1 < run.size(); i += 2) pts.emplace_back(run[i], run[i + 1]);
    g->DrawLines(pen, pts.data(), static_cast<int>(pts.size()));
  }
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Wave display

CInstDispWave::CInstDispWave(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDispBase(c, p, s, x, y) {
  m_panelWidth = 40.0f;
  m_panelHeight = 20.0f;
  m_logScale = 0;
  m_bipolar = 1;
  m_bottomMargin = 0.0f;
  AllocateSamples(512);
  m_pointCount = 512;
  // Two full sine cycles as the picture before any data arrives: i = 64 gives sin(pi/2) = 1.
  for (int i = 0; i < 512; ++i) m_pSamples[i] = static_cast<float>(std::sin(4 * kPi * i / 512));
}

void CInstDispWave::L2R_TriggerId(int changeId, int) {
  CInstInput* in = Input(0);
  CFloatArray* a = in ? in->GetFloatArray(changeId) : nullptr;
  if (!a) return;
  // The cap keeps the count well inside an int; elements past 2^26 are not shown.
  const int n = static_cast<int>(std::min<size_t>(a->size(), 1u << 26));
  AllocateSamples(n);
  m_pointCount = n;
  if (n > 0) std::memcpy(m_pSamples, a->data(), sizeof(float) * size_t(n));
  // The seeds never decide the scale once there is a number to compare: values that all lie above
  // 1000 or below -1000 still set the larger magnitude themselves. NaN fails both comparisons and
  // is passed over.
  float largest = -1000.0f, smallest = 1000.0f;
  for (int i = 0; i < n; ++i) {
    largest = std::max(largest, m_pSamples[i]);
    smallest = std::min(smallest, m_pSamples[i]);
  }
  // A linked input 1 fixes full scale instead of the data's own peak: with 4 there, a sample of 2
  // plots at 0.5. Without the link, data from -2 to 1 is divided by 2 and spans -1 to 0.5.
  if (CInstInput* top = Input(1); top && top->GetLinkCount() > 0) {
    largest = top->GetFloat(changeId);
    smallest = 0.0f;
  }
  // A scale of 0 leaves values that are not finite: they are not drawn.
  const float scale = 1.0f / std::max(std::fabs(smallest), largest);
  for (int i = 0; i < n; ++i) m_pSamples[i] *= scale;
  RequestRedraw(this);
}

// ------------------------------------------------------------------------------------------
// FFT displays

CInstDispFFT::CInstDispFFT(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
    : CInstDispFFT(c, p, s, x, y, false) {}

// Fills the plot with one sine cycle as its first picture. Both lengths are powers of two, so
// Transform uses every sample, and m_logged must already be set because Transform reads it.
CInstDispFFT::CInstDispFFT(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y, bool logged)
    : CInstDispBase(c, p, s, x, y), m_logged(logged) {
  m_panelWidth = 40.0f;
  m_panelHeight = 20.0f;
  m_bipolar = 0;
  m_logScale = logged ? 1 : 0;
  m_bottomMargin = logged ? 1.0f : 0.0f;
  const int n = logged ? 512 : 2048;
  std::vector<float> sine(static_cast<size_t>(n), 0.0f);
  for (int i = 0; i < n; ++i) sine[size_t(i)] = static_cast<float>(std::sin(2 * kPi * i / n));
  Transform(sine.data(), sine.size());
}

float CInstDispFFT::Nyquist() {
  CSynth* s = GetSynth();
  return s ? s->GetSampleRate() / 2 : 22050.0f;
}

bool CInstDispFFT::Transform(const float* samples, size_t count) {
  if (!samples || count < 2) return false;
  int m = 0;
  // Counts the bits of `count`, so that N becomes the largest power of two not above it: 1000 has
  // 10 bits and gives N = 512, and the samples after that are ignored.
  for (size_t v = count; v; v >>= 1) ++m;
  if (m > 27) m = 27;  // at most 2^26 points
  const int N = 1 << (m - 1);
  m_pointCount = N / 2;
  // The buffer holds N floats although only N/2 are plotted, because it first takes the raw
  // samples and then has its first half overwritten with the bins.
  AllocateSamples(N);
  std::memcpy(m_pSamples, samples, sizeof(float) * size_t(N));
  std::vector<double> re(static_cast<size_t>(N)), im(static_cast<size_t>(N), 0.0);
  for (int i = 0; i < N; ++i) re[size_t(i)] = m_pSamples[i];
  FFTInPlace(1, m - 1, re.data(), im.data());
  const int half = N / 2;
  for (int k = 0; k < half; ++k) {
    double r = re[size_t(k)], j = im[size_t(k)];
    // The factor N turns into a constant offset once in decibels: it moves m_maxDb and m_minDb but
    // cancels out of the normalised curve.
    if (m_logged) {
      r *= N;
      j *= N;
    }
    m_pSamples[k] = static_cast<float>(std::sqrt(r * r + j * j));
  }
  ToDecibels(m_pSamples, half);
  // Silent bins are -inf dB: the extremes are those of the finite values, and the bins that
  // are not finite stay so (they are not drawn).
  float hi = -INFINITY, lo = INFINITY;
  int arg = 0;
  for (int k = 0; k < half; ++k) {
    const float v = m_pSamples[k];
    if (!std::isfinite(v)) continue;
    // The strict comparison keeps the lowest bin when several share the maximum.
    if (v > hi) {
      hi = v;
      arg = k;
    }
    lo = std::min(lo, v);
  }
  // With no finite bin at all the infinite seeds would reach the scale labels, so both extremes
  // become 0.
  if (!std::isfinite(hi)) hi = lo = 0.0f;
  m_maxDb = hi;
  m_minDb = lo;
  const float span = hi - lo;
  // Maps the quietest finite bin to 0 and the loudest to 1: between -80 and 0 dB, a bin at -20 dB
  // lands at 0.75.
  for (int k = 0; k < half; ++k) m_pSamples[k] = (m_pSamples[k] - lo) / span;
  // Bin k stands for k/half of the Nyquist frequency: bin 64 of 256 at a sample rate of 44100 is
  // 5512.5 Hz.
  if (m_logged) m_peakHz = static_cast<float>(arg) / static_cast<float>(half) * Nyquist();
  return true;
}

void CInstDispFFT::L2R_TriggerId(int changeId, int in) {
  if (in != 0) return;
  CInstInput* input = Input(0);
  CFloatArray* a = input ? input->GetFloatArray(changeId) : nullptr;
  // An array too short to transform leaves the previous plot standing.
  if (!a || a->size() < 2) return;
  Transform(a->data(), a->size());
  RequestRedraw(this);
}

void CInstDispFFT::DrawScale(qv::Graphics* g, float, float, float, float, float zoom) {
  CInstDispBase::DrawGrid(g, zoom, 0.5f, std::string(), false);
}

CInstDispFFTLog2::CInstDispFFTLog2(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
    : CInstDispFFT(c, p, s, x, y, true) {}

float CInstDispFFTLog2::FrequencyPlace(float hz) {
  if (!(hz > 0.0f)) return NAN;
  return static_cast<float>(1.0 + std::log2(static_cast<double>(hz) / Nyquist()) / 10.0);
}

// `t` counts from the top edge downwards, so a caller with a level has to pass one minus its
// height.
void CInstDispFFTLog2::DrawGrid(qv::Graphics* g, float z, float t, const std::string& label, bool highlight) {
  if (!g || !std::isfinite(t)) return;
  const float y = m_plotTop + t * m_plotHeight;
  qv::Pen pen(qv::Color(highlight ? 0x80FF8080u : 0x80808080u), 1.0f);
  g->DrawLine(&pen, m_plotLeft, y, m_plotLeft + m_plotWidth, y);
  if (!label.empty()) DrawScaleLabel(g, label, m_plotLeft - 2.5f * z, y - 0.5f * z + 0.1f * z, 0.8f * z, false);
}

void CInstDispFFTLog2::DrawScale(qv::Graphics* g, float, float, float, float, float z) {
  m_lastLabels.clear();
  // Octave steps in hertz, each twice the one before; from 1000 up they are labelled in thousands,
  // so 1760 reads "1.8K".
  static const float kHz[] = {55, 110, 220, 440, 880, 1760, 3520, 7040, 14080};
  for (float f : kHz) {
    const std::string label = f >= 1000 ? Format("%.1fK", f / 1000.0) : Format("%.0f", f);
    m_lastLabels.push_back(label);
    // The base class must be named here: this class's own DrawGrid takes the same arguments but
    // draws horizontal level lines, not marks along the frequency axis.
    CInstDispBase::DrawGrid(g, z, FrequencyPlace(f), label, false);
  }
  const float peak = FrequencyPlace(m_peakHz);
  // A peak in bin 0 is 0 Hz, which has no place on a logarithmic axis, so it gets no mark.
  if (std::isfinite(peak)) {
    const std::string label = Format("%.3f", m_peakHz);
    m_lastLabels.push_back(label);
    CInstDispBase::DrawGrid(g, z, peak, label, true);
  }
  const float span = m_maxDb - m_minDb;
  static const int kDb[] = {0, -3, -12, -24, -36, -48, -60, -72, -84, -96, -108, -120};
  for (int db : kDb) {
    // Only levels inside the measured range get a line, and the span test keeps the division below
    // from being by zero.
    if (!(db >= m_minDb && db <= m_maxDb) || !(span > 0)) continue;
    const std::string label = Format("%.0f", db);
    m_lastLabels.push_back(label);
    // With extremes of 0 and -96 dB, the -24 dB line gets t = 1 - 72/96 = 0.25, a quarter of the
    // way down.
    DrawGrid(g, z, 1 - (static_cast<float>(db) - m_minDb) / span, label, false);
  }
  const std::string top = Format("%.2f", m_maxDb), bottom = Format("%.2f", m_minDb);
  m_lastLabels.push_back(top);
  m_lastLabels.push_back(bottom);
  // The texts are recorded before this check, so m_lastLabels receives them even when there is
  // nothing to draw on.
  if (!g) return;
  DrawScaleLabel(g, top, m_plotLeft - 2.5f * z, m_plotTop - 0.5f * z + 0.1f * z, 0.8f * z, false);
  DrawScaleLabel(g, bottom, m_plotLeft - 2.5f * z, m_plotTop + m_plotHeight - 0.5f * z + 0.1f * z, 0.8f * z, false);
}

// ------------------------------------------------------------------------------------------
// Envelope display

void CInstDispEnvelope::L2R_TriggerId(int changeId, int) {
  CInstInput* in = Input(0);
  CFloatBuffer* graph = in ? in->GetGraph(changeId) : nullptr;
  if (!graph) return;
  // The display draws from its own copy, so later changes to the sender's graph do not show until
  // the next trigger. A negative count is treated as empty.
  auto copy = std::make_unique<CFloatBuffer>();
  const int n = std::max(graph->m_count, 0);
  copy->Allocate(n);
  copy->m_count = n;
  if (n > 0 && graph->m_pData) std::memcpy(copy->m_pData, graph->m_pData, sizeof(float) * size_t(n));
  m_pBuffer = std::move(copy);
  RequestRedraw(this);
}

std::vector<std::vector<float>> CInstDispEnvelope::LinePoints(float z) const {
  std::vector<std::vector<float>> runs;
  if (!m_pBuffer || !m_pBuffer->m_pData) return runs;
  // Only the first quarter of the graph is plotted, and it needs two points, so graphs of fewer
  // than 8 floats give no line.
  const int quarter = m_pBuffer->m_count / 4;
  if (quarter < 2) return runs;
  runs.emplace_back();
  for (int i = 0; i < quarter; ++i) {
    const float v = m_pBuffer->m_pData[i];
    const float x = z + z * m_x + 80 * z * static_cast<float>(i) / static_cast<float>(quarter);
    // The value 1 lies one grid square below the symbol's top and 0 lies three squares lower;
    // values outside 0 to 1 run past that band.
    const float y = z + z * m_y + 3 * z - v * 3 * z;
    if (!std::isfinite(y)) {
      // A new run starts only after a non-empty one, so a stretch of bad values leaves a single
      // gap and runs.back() stays valid.
      if (!runs.back().empty()) runs.emplace_back();
      continue;
    }
    runs.back().push_back(x);
    runs.back().push_back(y);
  }
  return runs;
}

void CInstDispEnvelope::Draw(qv::Graphics* g, float z, CInst* carrier, const float* clip) {
  CInst::Draw(g, z, carrier, clip);
  if (!g) return;
  qv::Pen pen(qv::Color(0x80FFFF00u), 2.0f);
  DrawRuns(g, &pen, LinePoints(z));
}

// ------------------------------------------------------------------------------------------
// Poly display

CInstPolyDisplay::CInstPolyDisplay(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase(c, p, s, x, y) {
  // The compiled code addresses both by 32-bit immediates: they live in the low arena.
  m_pCapture = static_cast<float*>(qv::exec::AllocData(kBufferBytes));
  m_pPosition = static_cast<int32_t*>(qv::exec::AllocData(16));
  // If either allocation failed, the code text stays empty, which R2L_Compile recognises and
  // replaces with a plain pass-through.
  if (!m_pCapture || !m_pPosition) return;
  const std::string buffer = std::to_string(qv::exec::Addr32(m_pCapture));
  const std::string position = std::to_string(qv::exec::Addr32(m_pPosition));
  // The four lanes of a sample are stored at the position, which then advances by one
  // sample; once the last of the 2048 slots is written the position stays at the end and
  // nothing more is stored.
  const std::string block =
      "movaps dword ptr [ebp + eax*4 +0],xmm0;mov eax," + position + ";inc [eax];inc [eax];inc [eax];inc [eax];";
  // The position counts floats, so it moves 0, 4, 8 and so on, and eax*4 makes it a byte offset.
  // Steps of four floats keep each store on the 16-byte boundary movaps requires.
  std::string t = "movaps xmm0,in0;push ebp;mov ebp," + buffer + ";mov eax," + position + ";mov eax,[eax];\r\n";
  // The last slot starts at float 2048*4 - 4 = 8188, which is still stored; the position then
  // rests at 8192 and the jump is taken from there on.
  t += "cmp eax," + std::to_string(kSamples * 4 - 4) + ";\r\n";
  // The jump distance is the assembled size of `block` in bytes, so `block` must follow directly;
  // any instruction put between or after it changes where the jump lands.
  t += "jg " + std::to_string(AssembleSnippetSize(block)) + ";";
  t += block;
  // Both paths meet at the pop, which balances the push above; xmm0 still holds the input, so the
  // stream passes through unchanged.
  t += "pop ebp;movaps out0,xmm0;";
  m_stageText[0] = t;
}

CInstPolyDisplay::~CInstPolyDisplay() {
  // The timer callback holds `this`, so it goes first; then the processes and the engine's list
  // drop their pointers, and the buffers are freed last.
  StopPolling();
  for (CSoundProcess* p : m_processes) ProcessOps::RemoveClient(p, this);
  if (CSynth* s = GetSynth()) s->RemovePolyDisplay(this);
  qv::exec::FreeData(m_pCapture);
  qv::exec::FreeData(m_pPosition);
}

void CInstPolyDisplay::Stop() { StopPolling(); }

int32_t CInstPolyDisplay::Position() const {
  if (!m_pPosition) return 0;
  // Running compiled code writes this word, hence the atomic access instead of a plain read.
  return std::atomic_ref<int32_t>(*m_pPosition).load(std::memory_order_relaxed);
}

float CInstPolyDisplay::Lane0(int i) const {
  if (!m_pCapture || i < 0 || i >= kSamples) return 0.0f;
  return std::atomic_ref<float>(m_pCapture[4 * i]).load(std::memory_order_relaxed);
}

void CInstPolyDisplay::R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) {
  // Nothing of its own in the init routine.
  if (stage == 0) {
    // One pass can reach this component more than once; the guard lets its inputs compile a single
    // time per pass.
    if (m_stageGuard[0] == passId) return;
    m_stageGuard[0] = passId;
    for (CInstInput* in : m_inputs) in->Compile(context, passId, stage, code, pPos);
    return;
  }
  if (stage == 1 && m_stageText[0].empty()) {
    // Without the low arena the input still passes on.
    m_stageText[0] = "movaps xmm0,in0;movaps out0,xmm0;";
  }
  CInstDynBase::R2L_Compile(context, passId, stage, code, pPos, out);
}

void CInstPolyDisplay::R2L_InitData2(int passId, CSoundProcess* process, int lane, int out) {
  CInstDynBase::R2L_InitData2(passId, process, lane, out);
  // The base work above runs on each call, but clearing the capture and registering happen once
  // per pass; without the guard, a later call would wipe what has been set up.
  if (m_initGuard == passId) return;
  m_initGuard = passId;
  // Clearing lane 0 is enough, as it is the only lane read back.
  if (m_pCapture)
    for (int i = 0; i < kSamples; ++i)
      std::atomic_ref<float>(m_pCapture[4 * i]).store(0.0f, std::memory_order_relaxed);
  if (m_pPosition) std::atomic_ref<int32_t>(*m_pPosition).store(0, std::memory_order_relaxed);
  m_armed = 1;
  if (process) {
    ProcessOps::AddClient(process, this);
    if (std::find(m_processes.begin(), m_processes.end(), process) == m_processes.end())
      m_processes.push_back(process);
  }
  if (CSynth* s = GetSynth()) {
    // Being in the engine's list is what makes Tick look for a full capture; ResetDisplay takes
    // the display out again.
    s->AddPolyDisplay(this);
    StartPolling();
  }
}

void CInstPolyDisplay::HandOver() {
  std::vector<float> values(kSamples);
  // The values are copied before the position is rewound, because from 0 the compiled code starts
  // overwriting the slots.
  for (int i = 0; i < kSamples; ++i) values[size_t(i)] = Lane0(i);
  if (m_pPosition) std::atomic_ref<int32_t>(*m_pPosition).store(0, std::memory_order_relaxed);
  if (qv::IsMainThread()) {
    Publish(std::move(values));
    return;
  }
  // A sound process released by the audio thread: the main thread's timer publishes it.
  std::lock_guard<std::mutex> lock(m_stageMutex);
  m_staged = std::move(values);
  // The flag is raised after the values are in place and still under the lock. A second hand-over
  // before the next tick replaces the first.
  m_pending.store(true);
}

void CInstPolyDisplay::Publish(std::vector<float> values) {
  auto graph = std::make_unique<CFloatBuffer>();
  graph->Allocate(kSamples);
  graph->m_count = kSamples;
  std::copy(values.begin(), values.end(), graph->m_pData);
  // The new graph is in place before output 1 is sent, so a receiver that asks for it during the
  // send gets the new one.
  m_pGraph = std::move(graph);
  RequestRedraw(this);
  if (CInstOutput* o = Output(1)) o->Send(NewChangeId());
}

void CInstPolyDisplay::Tick() {
  // The flag is cleared before the values are taken, so a hand-over arriving in between raises it
  // again and is not lost. The swap may then already have taken its values; the next tick finds an
  // empty vector, which the size check drops.
  if (m_pending.exchange(false)) {
    std::vector<float> values;
    {
      std::lock_guard<std::mutex> lock(m_stageMutex);
      values.swap(m_staged);
    }
    if (values.size() == size_t(kSamples)) Publish(std::move(values));
  }
  CSynth* s = GetSynth();
  if (!s || std::find(s->m_polyDisplays.begin(), s->m_polyDisplays.end(), this) != s->m_polyDisplays.end())
    ResetDisplay();
}

// Forgets the process first, so the destructor does not touch it later, then hands over whatever
// has been captured, even if the buffer is not full.
void CInstPolyDisplay::RemoveListener(void* process) {
  m_processes.erase(std::remove(m_processes.begin(), m_processes.end(), static_cast<CSoundProcess*>(process)),
                    m_processes.end());
  HandOver();
}

void CInstPolyDisplay::ResetDisplay() {
  // Full means 8192 floats; at 8188 one slot is still open. After the hand-over the display is off
  // the list, so ticks leave it alone until R2L_InitData2 lists it again.
  if (Position() < kSamples * 4) return;
  m_armed = 0;
  if (CSynth* s = GetSynth()) s->RemovePolyDisplay(this);
  HandOver();
}

// The graph remains the display's property, is null before the first hand-over and is replaced by
// the next one.
CFloatBuffer* CInstPolyDisplay::R2L_GetGraph(int, int) { return m_pGraph.get(); }

// Every 50 ms on the main thread: a hand-over staged by the audio thread is published, and
// a display in the engine's list hands over once its capture is full.
void CInstPolyDisplay::StartPolling() {
  if (m_timer) return;
  m_timer = qv::SetTimer(qv::kNoWindow, 0, 50, [this](qv::WindowId, qv::TimerId) {
    // Tick runs under the GUI lock because it can replace the graph and send on an output.
    GuiLockGuard lock(GetSynth());
    Tick();
  });
}

void CInstPolyDisplay::StopPolling() {
  if (!m_timer) return;
  qv::KillTimer(qv::kNoWindow, m_timer);
  m_timer = 0;
}

void CInstPolyDisplay::Draw(qv::Graphics* g, float z, CInst* carrier, const float* clip) {
  CInst::Draw(g, z, carrier, clip);
  if (!g || !m_pCapture) return;
  qv::Pen pen(qv::Color(0x80FFFF00u), 2.0f);
  std::vector<std::vector<float>> runs(1);
  // Shows the live capture, not the published graph: the first 100 slots at one pixel each. The
  // trace is 20 pixels high for values from 0 to 1, whatever the zoom.
  for (int i = 0; i < 100; ++i) {
    const float v = Lane0(i);
    const float x = 2 * z + z * m_x + static_cast<float>(i);
    const float y = 2 * z + z * m_y + 20 - 20 * v;
    if (!std::isfinite(y)) {
      if (!runs.back().empty()) runs.emplace_back();
      continue;
    }
    runs.back().push_back(x);
    runs.back().push_back(y);
  }
  // The trace stays inside the symbol: drawn past it (100 pixels from its third square reach
  // beyond a symbol of 11 squares at the default zoom), it would lie over the neighbours and
  // outside the area the component's repaints cover, where its old ends would stay.
  int l = 0, t = 0, w = 0, h = 0;
  GetRect(l, t, w, h, z);
  const qv::GraphicsState state = g->Save();
  g->IntersectClip(qv::RectF(float(l), float(t), float(w), float(h)));
  DrawRuns(g, &pen, runs);
  // Lifts the clip again so that it does not cut off what is drawn next on the same graphics.
  g->Restore(state);
}
