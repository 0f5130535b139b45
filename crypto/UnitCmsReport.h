// The CMS SignedData verifier: CmsSignedDataReport and the bookkeeping of its report. The context
// that its steps share, and the declarations of those steps, are in UnitCmsContext.h.
#pragma once

#include "crypto/UnitCmsContext.h"
