// The clock's main form: the command line as a document, one time query per click (or one
// unattended run), and the result saved to the file the caller names when the form goes. The form
// holds what its controls show; the program puts it on a window, or on none.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clock/UnitSntp.h"
#include "common/UnitXmlDoc.h"

namespace qv {

inline constexpr std::string_view kClockCaption = "Quorvane Clock Synchronizer";

class TFrmMain {
public:
  TFrmMain(TSntpTransport& Transport, TSystemClock& Clock, TSntpServer Server);
  ~TFrmMain();
  TFrmMain(const TFrmMain&) = delete;
  TFrmMain& operator=(const TFrmMain&) = delete;

  // One child of Params per argument: a switch ("-" or "/") is named by its upper-cased text before
  // the first ":" without its lead character and holds the text after it; anything else is "Tag".
  static void ParamsToXml(TXmlDoc& Params, const std::vector<std::string>& Args);

  void FormCreate(const std::vector<std::string>& Args);
  // The unattended run: one click, then the program ends.
  void TimerTimer();
  void cmdSyncClick();
  // Saves "Response" to the file of the OUTPUT switch, when there is one, and frees Data. False when
  // that file could not be written.
  bool FormDestroy();

  // Whether the last result says that the local clock and the server's time agree ("Status" "1").
  bool ClockAgrees() const;
  // Whether the last result holds the server's time.
  bool Answered() const;
  // The value of the OUTPUT switch, '' without one.
  std::string OutputFile() const;
  // The time server asked.
  const TSntpServer& Server() const { return Server_; }

  std::unique_ptr<TXmlDoc> Data;
  std::string Caption{kClockCaption};
  std::string txtOutput;
  bool ShowMainForm = true;
  bool TimerEnabled = false;
  bool Terminated = false;  // the application was told to end

private:
  TSntpTransport& Transport_;
  TSystemClock& Clock_;
  TSntpServer Server_;
};

}  // namespace qv
