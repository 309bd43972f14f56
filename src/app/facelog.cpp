#include "app/facelog.h"

#include <cstdio>
#include <cstdlib>

#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/codepage.h"
#include "platform/draw/facerecord.h"
#include "platform/mainloop.h"
#include "platform/nativecontrols.h"
#include "platform/safefile.h"
#include "platform/text.h"

namespace {

constexpr qv::TimerId kFaceTimer = 1;

}  // namespace

std::unique_ptr<FaceLog> FaceLog::Start(CSynth* engine) {
  const char* file = std::getenv("QV_FACE_LOG");
  if (!file || !*file || !engine) return nullptr;
  std::unique_ptr<FaceLog> log(new FaceLog(engine, file));
  qv::EnableFaceRecord();
  FaceLog* self = log.get();
  qv::SetTimer(qv::WindowId(self), kFaceTimer, 100, [self](qv::WindowId, qv::TimerId) { self->Write(); });
  return log;
}

FaceLog::~FaceLog() { qv::KillTimer(qv::WindowId(this), kFaceTimer); }

void FaceLog::Write() {
  CInstCustom* level = m_engine ? m_engine->m_pCurrentModule : nullptr;
  std::string out = "{\"faces\": [";
  if (level) {
    const std::vector<qv::NativeControl*> open = qv::OpenNativeControls();
    const std::vector<CInst*>& kids = level->Contents().m_children;
    for (size_t i = 0; i < kids.size(); ++i) {
      CInst* c = kids[i];
      out += i ? ", " : "";
      out += "{\"index\": " + std::to_string(i) + ", \"type\": " + std::to_string(c->GetTypeId()) + ", \"texts\": [";
      const std::vector<std::string> texts = qv::FaceTexts(c);
      for (size_t k = 0; k < texts.size(); ++k) {
        out += k ? ", " : "";
        out += qv::JsonQuote(texts[k]);
      }
      out += "], \"edit\": ";
      const qv::NativeControl* edit = nullptr;
      for (const qv::NativeControl* n : open)
        if (n->Owner() == static_cast<void*>(c) && n->NativeWidget()) edit = n;
      if (edit) out += qv::JsonQuote(qv::CodePageToUtf8(edit->Text()));
      else out += "null";
      out += "}";
    }
  }
  out += "]}\n";
  if (out == m_last) return;
  if (qv::ReplaceFileContents(m_file, out.data(), out.size())) m_last = out;
}
