// The document reader over the stream cursor (files the programs load), then the stream writer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/UnitParser.h"
#include "common/UnitXmlDoc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::TMemoryStream in(std::string(reinterpret_cast<const char*>(data), size));
  qv::TStreamParser reader;
  if (!reader.SetData(in)) return 0;
  qv::TXmlDoc doc;
  try {
    doc.ReadNode(reader, false);
  } catch (const std::exception&) {
    // A broken start tag: what was read stays.
  }
  qv::TMemoryStream out;
  qv::TStreamParser writer;
  writer.SetData(out);
  doc.WriteNode(writer, 0, true, false);
  writer.Allocate();
  doc.WriteNode(writer, 0, false, false);
  writer.Finish();
  if (out.Bytes() != doc.XML()) std::abort();
  return 0;
}
