// Parsing and writing a document of about 10 MB (some 225,000 nodes with values and attributes) in
// our text form, beside pugixml, plus the child name index on wide nodes. Parsing: both sides read
// the same text (ours, which is well-formed XML: the escapes it writes are character references)
// from the same string, and build and free their trees. Writing: both write the same tree, each
// into a text it grows itself; bytes per second are of each side's own text.
//
// Requests as the engine reads them (a child of a root, parsed whole, and through the exports)
// beside pugixml over the same text, with the memory held by the parsed tree as a multiple of the text ("x_text"): 10 MB of small
// elements with two attributes each in groups of eight, and one element with 10^6 attributes. An
// element whose attributes and text runs both grow shows that reading stays linear in them.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/BenchHeap.h"
#include "common/UnitXmlDoc.h"
#include "engine/qvLocal.h"

#if defined(QV_HAVE_PUGIXML)
#include <pugixml.hpp>
#endif

namespace {

constexpr int kEntries = 25000;

struct TField {
  std::string name, value;
};

// One entry of a file inventory, as the engine's reports hold them.
std::vector<TField> EntryFields(int i) {
  char digest[41];
  for (int k = 0; k < 40; ++k) digest[k] = "0123456789ABCDEF"[(i * 7 + k * 13) & 15];
  digest[40] = 0;
  return {
      {"Name", "program_" + std::to_string(i) + ".exe"},
      {"Path", "C:\\Program Files\\Vendor " + std::to_string(i % 97) + "\\bin\\program_" + std::to_string(i) + ".exe"},
      {"Digest", digest},
      {"Size", std::to_string(1000 + i * 37)},
      {"Stamp", "2024-03-05 07:08:" + std::to_string(10 + i % 50) + ".010 Z+180"},
      {"Owner", "TERMINAL\\user" + std::to_string(i % 13)},
      {"Version", "1." + std::to_string(i % 10) + "." + std::to_string(i % 1000)},
      {"Trusted", i % 3 ? "1" : "0"},
  };
}

std::unique_ptr<qv::TXmlDoc> MakeOurs() {
  auto doc = std::make_unique<qv::TXmlDoc>("Inventory");
  doc->SetPropValue("Terminal", "0A1B2C3D4E5F");
  for (int i = 0; i < kEntries; ++i) {
    qv::TXmlDoc* entry = doc->New("Entry");
    entry->SetPropValue("id", std::to_string(i));
    entry->SetPropValue("kind", i % 5 ? "file" : "folder");
    for (const TField& field : EntryFields(i)) entry->New(field.name)->SetValue(field.value);
  }
  return doc;
}

const std::string& OurText() {
  static const std::string text = MakeOurs()->XML();
  return text;
}

void BM_ParseOurs(benchmark::State& state) {
  const std::string& text = OurText();
  for (auto _ : state) {
    qv::TXmlDoc doc;
    doc.SetXML(text);
    benchmark::DoNotOptimize(doc.NodeCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseOurs)->Unit(benchmark::kMillisecond);

void BM_WriteOurs(benchmark::State& state) {
  auto doc = MakeOurs();
  size_t size = 0;
  for (auto _ : state) {
    const std::string text = doc->XML();
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteOurs)->Unit(benchmark::kMillisecond);

void BM_DuplicateAndFreeOurs(benchmark::State& state) {
  auto doc = MakeOurs();
  for (auto _ : state) benchmark::DoNotOptimize(doc->Duplicate());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * OurText().size()));
}
BENCHMARK(BM_DuplicateAndFreeOurs)->Unit(benchmark::kMillisecond);

#if defined(QV_HAVE_PUGIXML)
struct TStringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

void MakePugi(pugi::xml_document& doc) {
  pugi::xml_node root = doc.append_child("Inventory");
  root.append_attribute("Terminal") = "0A1B2C3D4E5F";
  for (int i = 0; i < kEntries; ++i) {
    pugi::xml_node entry = root.append_child("Entry");
    entry.append_attribute("id") = std::to_string(i).c_str();
    entry.append_attribute("kind") = i % 5 ? "file" : "folder";
    for (const TField& field : EntryFields(i))
      entry.append_child(field.name.c_str()).append_child(pugi::node_pcdata).set_value(field.value.c_str());
  }
}

// Elements and the bytes of their values and attributes: the same for both sides' trees of one text.
struct TTreeSums {
  size_t Elements = 0, Bytes = 0;
  bool operator==(const TTreeSums&) const = default;
};

TTreeSums SumsOf(qv::TXmlDoc& node) {
  TTreeSums sums{1, node.Value().size()};
  for (qv::TXmlDoc* a : node.Properties())
    if (a->Name() != "_enctype") sums.Bytes += a->Value().size();
  for (qv::TXmlDoc* child : node.Nodes()) {
    const TTreeSums below = SumsOf(*child);
    sums.Elements += below.Elements;
    sums.Bytes += below.Bytes;
  }
  return sums;
}

TTreeSums SumsOf(pugi::xml_node node) {
  TTreeSums sums{1, std::strlen(node.child_value())};
  for (pugi::xml_attribute a : node.attributes()) sums.Bytes += std::strlen(a.value());
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const TTreeSums below = SumsOf(child);
    sums.Elements += below.Elements;
    sums.Bytes += below.Bytes;
  }
  return sums;
}

void BM_ParsePugixml(benchmark::State& state) {
  const std::string& text = OurText();
  {
    qv::TXmlDoc ours;
    ours.SetXML(text);
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
    if (!(SumsOf(ours) == SumsOf(doc.document_element()))) {
      state.SkipWithError("the two trees of the text differ");
      return;
    }
  }
  for (auto _ : state) {
    pugi::xml_document doc;
    benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParsePugixml)->Unit(benchmark::kMillisecond);

void BM_WritePugixml(benchmark::State& state) {
  pugi::xml_document doc;
  MakePugi(doc);
  size_t size = 0;
  for (auto _ : state) {
    TStringWriter writer;
    doc.save(writer, "\t", pugi::format_default);
    size = writer.text.size();
    benchmark::DoNotOptimize(writer.text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WritePugixml)->Unit(benchmark::kMillisecond);
#endif

// ---- requests ----

// Bytes the C library's heap hands out now.
size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Both formats' text: our writer's layout is also well-formed XML here.
std::string SmallElementsRequest() {
  qv::TXmlDoc doc("Request");
  for (int i = 0; i < 8 * 50'000; ++i) {
    static qv::TXmlDoc* group = nullptr;
    if (i % 8 == 0) group = doc.New("g");
    qv::TXmlDoc* e = group->New("e");
    e->SetPropValue("a", std::to_string(i % 1000));
    e->SetPropValue("b", std::to_string(i % 7));
  }
  return doc.XML();
}

std::string ManyAttributesRequest() {
  std::string text = "<Request";
  for (int i = 0; i < 1'000'000; ++i) text += " a" + std::to_string(i) + "=\"" + std::to_string(i % 10) + "\"";
  text += "/>\r\n";
  return text;
}

const std::string& RequestText(int which) {
  static const std::string small = SmallElementsRequest();
  static const std::string wide = ManyAttributesRequest();
  return which == 0 ? small : wide;
}

void RequestCounters(benchmark::State& state, const std::string& text, size_t held) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["held_MB"] = static_cast<double>(held) / 1e6;
  state.counters["x_text"] = static_cast<double>(held) / static_cast<double>(text.size());
}

void BM_RequestOurs(benchmark::State& state) {
  const std::string& text = RequestText(static_cast<int>(state.range(0)));
  size_t held = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    qv::TXmlDoc root;
    qv::TXmlDoc* request = root.New("");
    request->SetXML(text);
    held = HeapInUse() - before;
    benchmark::DoNotOptimize(request->NodeCount());
  }
  RequestCounters(state, text, held);
}
BENCHMARK(BM_RequestOurs)->ArgName("wide")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same requests as a caller hands them to the engine: into the exchange buffer, through
// Execute (read, dispatched, answered) and the answer left in the buffer.
void BM_RequestThroughExecute(benchmark::State& state) {
  const std::string& text = RequestText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    SetBuffer(nullptr, 0);
    SetBuffer(text.data(), static_cast<int32_t>(text.size()));
    benchmark::DoNotOptimize(Execute());
  }
  SetBuffer(nullptr, 0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_RequestThroughExecute)->ArgName("wide")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#if defined(QV_HAVE_PUGIXML)
void BM_RequestPugixml(benchmark::State& state) {
  const std::string& text = RequestText(static_cast<int>(state.range(0)));
  size_t held = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    pugi::xml_document doc;
    benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
    held = HeapInUse() - before;
  }
  RequestCounters(state, text, held);
}
BENCHMARK(BM_RequestPugixml)->ArgName("wide")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

// One element with n attributes whose content is n text runs between empty children: the time per
// n stays flat.
void BM_AttributesAndTextRuns(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string text = "<a";
  for (int i = 0; i < n; ++i) text += " p" + std::to_string(i) + "=\"1\"";
  text += ">";
  for (int i = 0; i < n; ++i) text += "run<b/>";
  text += "</a>";
  for (auto _ : state) {
    qv::TXmlDoc doc;
    doc.SetXML(text);
    benchmark::DoNotOptimize(doc.NodeCount());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_AttributesAndTextRuns)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// A flat node of 100,000 children: all names distinct, or all one name.
std::string FlatText(bool distinct) {
  qv::TXmlDoc doc("Flat");
  for (int i = 0; i < 100000; ++i) doc.New(distinct ? "n" + std::to_string(i) : std::string("SEQUENCE"))->SetValue("v");
  return doc.XML();
}

void BM_ParseFlat(benchmark::State& state) {
  const std::string text = FlatText(state.range(0) != 0);
  for (auto _ : state) {
    qv::TXmlDoc doc;
    doc.SetXML(text);
    benchmark::DoNotOptimize(doc.HasNode("n99999"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFlat)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_LookupWide(benchmark::State& state) {
  qv::TXmlDoc doc;
  doc.SetXML(FlatText(true));
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(doc.GetNode("n" + std::to_string(i)));
    i = (i + 7919) % 100000;
  }
}
BENCHMARK(BM_LookupWide);

}  // namespace

int main(int argc, char** argv) { return qvbench::RunKeepingHeap(argc, argv); }
