// The per-signer and chain steps declared in UnitCmsSteps.h live in UnitCmsSigner.cpp and
// UnitCmsChain.cpp.
#include "crypto/UnitCmsSteps.h"
