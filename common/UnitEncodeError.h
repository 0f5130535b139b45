// The error that decoders raise for text that claims a form but does not decode under it.
#pragma once

#include <stdexcept>

namespace qv {

class EDecodeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

}  // namespace qv
