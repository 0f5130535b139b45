/*
 * Reads the time server settings over defaults of kDefaultTimeServer, port 123 and
 * kDefaultTimeoutMs. Each default stays when the file does not load or a value is empty or out of
 * range.
 */
#include "clock/UnitClockSettings.h"

#include "common/UnitStringUtils.h"
#include "common/UnitXmlDoc.h"

namespace qv {

TSntpServer LoadClockSettings(std::string_view FileName) {
  TSntpServer server{std::string(kDefaultTimeServer), 123, kDefaultTimeoutMs};
  TXmlDoc doc;
  if (!doc.LoadFromFile(FileName)) return server;
  const std::string& host = doc.PropValue("Server");
  if (!host.empty()) server.Host = host;
  // Unreadable text turns into 0, which the range check rejects, so the default stays.
  const int32_t port = TextToIntDef(doc.PropValue("Port"), 0);
  if (port >= 1 && port <= 65535) server.Port = static_cast<uint16_t>(port);
  const int32_t timeout = TextToIntDef(doc.PropValue("TimeoutMs"), 0);
  if (timeout >= 1 && timeout <= kMaxTimeoutMs) server.TimeoutMs = timeout;
  return server;
}

}  // namespace qv
