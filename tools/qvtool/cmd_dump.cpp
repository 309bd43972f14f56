// qvtool dump [--json] [--relink] FILE
// Loads a schematic from a program carrying a package, a container or a plain archive and
// prints the exported-application header and the module tree.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "modules/instpath.h"
#include "modules/wireless.h"
#include "platform/codepage.h"
#include "platform/msgbox.h"
#include "qvtool.h"
#include "jsontext.h"

namespace {

std::string Json(const std::string& cp) {
  const std::string s = qv::CodePageToUtf8(cp);
  std::string o = "\"";
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      o += '\\';
      o += char(ch);
    } else if (ch < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", ch);
      o += b;
    } else {
      o += char(ch);
    }
  }
  return o + "\"";
}

// The position of a link within one connector's own list, which shows the order of the links
// there; -1 when the link is not in the list.
int LinkPosition(const std::vector<CLink*>& v, CLink* l) {
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == l) return int(i);
  return -1;
}

// A child's position in its module's list. The list index a component keeps is 16 bits (as the
// link records store it) and wraps past 32,767: the position is looked up from it.
int ChildPosition(const std::vector<CInst*>& children, CInst* c) {
  if (!c) return -1;
  // The cast undoes the sign of a wrapped index: 32,768 kept in 16 bits reads as -32,768 and
  // becomes 32,768 again. The steps of 65,536 then try the other positions that share those bits,
  // so with 70,000 children an index of 5 tries 5 and 65,541.
  for (size_t i = uint16_t(c->GetListIndex()); i < children.size(); i += 65536)
    if (children[i] == c) return int(i);
  // Reached when the component is not in this list; the index it keeps is then the best there is.
  return c->GetListIndex();
}

// Appends one component and, for a module, its whole subtree by calling itself. The position is
// passed in because the index a component keeps can wrap; for children it is their place in the
// list.
void JsonComponent(std::string& o, CInst* c, int index) {
  o += "{\"type\": " + std::to_string(c->GetTypeId());
  o += ", \"name\": " + Json(TypeNameOf(c->GetTypeId()));
  o += ", \"x\": " + std::to_string(c->GetGridX()) + ", \"y\": " + std::to_string(c->GetGridY());
  o += ", \"caption\": " + Json(c->GetCaption());
  o += ", \"index\": " + std::to_string(index);
  // The current type of each connector (a Template one shows what its links resolved it to).
  for (int side = 0; side < 2; ++side) {
    // The second round closes the array of the first before opening its own, and the bracket after
    // the loop closes the outputs.
    o += side ? "], \"outputs\": [" : ", \"inputs\": [";
    const int n = side ? c->GetOutputCount() : c->GetInputCount();
    for (int k = 0; k < n; ++k) {
      const int t = side ? c->Output(k)->GetType() : c->Input(k)->GetType();
      o += (k ? ", " : "") + std::to_string(t);
    }
  }
  o += "]";
  // The keys from "sync" to "links" exist for modules only, and this test also makes the
  // static_cast valid.
  if (c->IsModule()) {
    auto* m = static_cast<CInstCustom*>(c);
    auto num = [](double v) { return qvtool::JsonNumber(v, 6); };
    // Ids of zero or below are all printed as 0.
    o += ", \"sync\": " + std::to_string(m->m_syncId > 0 ? m->m_syncId : 0);
    o += ", \"size\": [" + std::to_string(m->GetSymbolWidth()) + ", " + std::to_string(m->GetSymbolHeight()) + "]";
    o += ", \"zoom\": " + num(m->GetZoom());
    if (m->FindPanelComponent())
      o += ", \"panel\": [" + num(m->GetFrontPanelX()) + ", " + num(m->GetFrontPanelY()) + ", " +
           num(m->GetFrontPanelWidth()) + ", " + num(m->GetFrontPanelHeight()) + "]";
    else
      o += ", \"panel\": null";
    o += ", \"children\": [";
    const std::vector<CInst*>& kids = m->Contents().m_children;
    for (size_t k = 0; k < kids.size(); ++k) {
      if (k) o += ", ";
      JsonComponent(o, kids[k], int(k));
    }
    o += "], \"links\": [";
    bool first = true;
    // Each end of a link is written as child position, connector index and position in that
    // connector's link list. [2, 0, 1] under "from" is the second link on output 0 of child 2. An
    // end that is not connected gives [-1, -1, -1].
    for (CLink* l : m->Contents().m_links) {
      if (!first) o += ", ";
      first = false;
      CInstOutput* s = l->GetStart();
      CInstInput* e = l->GetEnd();
      o += "{\"from\": [" + std::to_string(s ? ChildPosition(kids, s->GetOwner()) : -1) + ", " +
           std::to_string(s ? s->GetIndex() : -1) + ", " + std::to_string(s ? LinkPosition(s->Links(), l) : -1) + "]";
      o += ", \"to\": [" + std::to_string(e ? ChildPosition(kids, e->GetOwner()) : -1) + ", " +
           std::to_string(e ? e->GetIndex() : -1) + ", " + std::to_string(e ? LinkPosition(e->Links(), l) : -1) + "]";
      o += ", \"bends\": [";
      // A link without a bend point object gets an empty array, the same as one whose count is 0.
      if (CBendPoints* bp = l->GetBendPoints())
        for (int i = 0; i < bp->GetCount(); ++i)
          o += (i ? ", [" : "[") + std::to_string(bp->GetX(i)) + ", " + std::to_string(bp->GetY(i)) + "]";
      o += "]}";
    }
    o += "]";
  }
  o += "}";
}

// A component's path as indices from the root (outermost first).
std::string JsonPath(CInst* c, CInstCustom* root) {
  std::vector<int32_t> p;
  if (!c || !instpath::GetPath(c, root, p)) return "null";
  std::string o = "[";
  // The path arrives innermost first and is read backwards: {4, 1} prints as [1, 4]. The separator
  // tests i after its decrement, so the last number written, at i = 0, has none.
  for (size_t i = p.size(); i-- > 0;) o += std::to_string(p[i]) + (i ? ", " : "");
  return o + "]";
}

// The engine's wireless outputs in list order with their bound inputs in bound order.
void JsonWireless(std::string& o, CSynth& engine, CInstCustom* root) {
  // Begins with a comma, so the caller must already have written a member into the same object;
  // the closing brace is left to the caller too.
  o += ", \"wireless\": [";
  bool first = true;
  for (CInst* c : engine.m_wirelessOuts) {
    auto* w = dynamic_cast<CInstWirelessOut*>(c);
    if (!w) continue;
    o += first ? "" : ", ";
    first = false;
    o += "{\"out\": " + JsonPath(w, root) + ", \"type\": " + std::to_string(w->GetTypeId()) +
         ", \"label\": " + Json(w->GetCaption()) + ", \"data_type\": " + std::to_string(w->InputType()) +
         ", \"flags\": " + std::to_string(w->m_flags) + ", \"inputs\": [";
    bool f2 = true;
    for (CInstWirelessIn* in : w->BoundInputs()) {
      o += f2 ? "" : ", ";
      f2 = false;
      o += "{\"in\": " + JsonPath(in, root) + ", \"order\": " + std::to_string(in->m_order) + "}";
    }
    o += "]}";
  }
  o += "], \"messages\": [";
  first = true;
  // The message boxes recorded during the run go into the output here. Reading them last means
  // that those raised by the load and by a relink are included.
  for (const auto& m : qv::RecordedMessageBoxes()) {
    o += first ? "" : ", ";
    first = false;
    o += Json(m.text);
  }
  o += "]";
}

void TextComponent(CInst* c, int index, int depth) {
  // The width given to %*s with an empty string makes the indentation: two spaces per level, so
  // depth 3 starts at column 6.
  std::printf("%*s[%d] %s (type %d) at (%d, %d) \"%s\"\n", depth * 2, "", index,
              TypeNameOf(c->GetTypeId()).c_str(), c->GetTypeId(), c->GetGridX(), c->GetGridY(),
              qv::CodePageToUtf8(c->GetCaption()).c_str());
  if (!c->IsModule()) return;
  auto* m = static_cast<CInstCustom*>(c);
  const std::vector<CInst*>& kids = m->Contents().m_children;
  for (size_t k = 0; k < kids.size(); ++k) TextComponent(kids[k], int(k), depth + 1);
  for (CLink* l : m->Contents().m_links) {
    CInstOutput* s = l->GetStart();
    CInstInput* e = l->GetEnd();
    // Links are indented one level deeper than their module, in line with its children, and follow
    // them. A missing end prints as -1.-1.
    std::printf("%*slink %d.%d -> %d.%d (%d bend points)\n", depth * 2 + 2, "",
                s ? ChildPosition(kids, s->GetOwner()) : -1, s ? s->GetIndex() : -1,
                e ? ChildPosition(kids, e->GetOwner()) : -1, e ? e->GetIndex() : -1,
                l->GetBendPoints() ? l->GetBendPoints()->GetCount() : 0);
  }
}

int Run(const std::vector<std::string>& args) {
  bool json = false, relink = false;
  std::string file;
  int version = 115;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json") json = true;
    else if (args[i] == "--relink") relink = true;
    else if (args[i] == "--version" && i + 1 < args.size()) version = std::atoi(args[++i].c_str());
    else file = args[i];
  }
  if (file.empty()) {
    return qvtool::Misuse("FILE is missing");
  }
  // Must come before the load, so that message boxes raised by it are already handled without a
  // window.
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  SchematicDocument doc;
  // The JSON form loads into an engine by the whole load road (wireless bindings restored).
  std::unique_ptr<CSynth> engine;
  // The text form leaves the engine null, and the load is then called without one. That decides
  // who owns the tree: the engine in the JSON form, the document in the text form.
  if (json) engine = std::make_unique<CSynth>();
  try {
    doc = LoadSchematicFile(file, engine.get(), version);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  CInstCustom* root = engine ? engine->m_pRootModule : doc.ownedRoot.get();
  // Relinking needs an engine, so --relink has no effect without --json.
  if (engine && relink) engine->RelinkAllWireless();
  if (json) {
    std::string o = "{\"header\": {";
    bool first = true;
    // The lambda is instantiated for the type of each header field and picks the output at compile
    // time: strings are converted and quoted, doubles go through JsonNumber, and the rest is
    // printed as integers. The field names are written without escaping, so they must not contain
    // quotes or backslashes.
    doc.header.ForEachField([&](const char* name, const auto& v) {
      if (!first) o += ", ";
      first = false;
      o += std::string("\"") + name + "\": ";
      using T = std::decay_t<decltype(v)>;
      if constexpr (std::is_same_v<T, std::string>) o += Json(v);
      else if constexpr (std::is_same_v<T, double>) o += qvtool::JsonNumber(v);
      else o += std::to_string(v);
    });
    o += "}, \"root\": ";
    JsonComponent(o, root, root->GetListIndex());
    // The engine can be dereferenced here because it was created under the same json flag.
    JsonWireless(o, *engine, root);
    o += "}";
    std::printf("%s\n", o.c_str());
  } else {
    doc.header.ForEachField([&](const char* name, const auto& v) {
      using T = std::decay_t<decltype(v)>;
      // Strings are converted to UTF-8 but not escaped in this form, so a quote inside a field
      // appears as it is. Integers of different widths share one format through the cast to long
      // long.
      if constexpr (std::is_same_v<T, std::string>) std::printf("%s: \"%s\"\n", name, qv::CodePageToUtf8(v).c_str());
      else if constexpr (std::is_same_v<T, double>) std::printf("%s: %g\n", name, v);
      else std::printf("%s: %lld\n", name, static_cast<long long>(v));
    });
    std::printf("container: %s\n", doc.wasZip ? "zip" : "plain");
    TextComponent(root, root->GetListIndex(), 0);
  }
  return 0;
}

qvtool::Command reg("dump", "[--json] [--relink] [--version V] FILE  print the header and the module tree of a schematic",
                    "#1 --json --relink --version=int:1:1000000", &Run);

}  // namespace
