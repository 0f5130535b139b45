// The library's export unit: the process-wide exchange buffer behind SetBuffer, Execute and
// GetBuffer (engine/qvLocal.h), and the dispatch of a request to its command handler.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/UnitLocalCmd.h"

namespace qv {

// The handler of a command word, compared ignoring case; nullptr when no row has that word.
TCommandHandler FindCommand(std::string_view Word, std::span<const TCommand> Commands = LocalCommands());

// Run by the library's start and end (UnitLocalLibrary); the end empties the buffer.
void InitializeExports();
void FinalizeExports();

// The start of the library that holds this unit: its units in order, then the registration of its
// end. It runs once: when the library loads, or else at the first export call (see UnitLocalExports.cpp).
void StartLibrary();

// One exchange on a request text: the response text replaces it. False for an unknown command, a
// refused one, or any error (the text then still holds the request).
bool ExecuteRequest(std::string& Buffer, std::span<const TCommand> Commands = LocalCommands());

}  // namespace qv
