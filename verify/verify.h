#pragma once

// What the rest of the program uses of the check: the request (the plan and the files), the pieces
// checked against the source while the job goes on, the check of the written output, and its report.
// The rest of verify/ is the check's own.
#include "verify/output_verifier.h"
#include "verify/piece_checker.h"
#include "verify/verify_report.h"
#include "verify/verify_request.h"
