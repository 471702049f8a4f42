// SPDX-License-Identifier: MIT
// A month's statement as one self-contained HTML page to print on A4: no
// script, nothing fetched, the balance through the month drawn in inline
// SVG.
#ifndef SUICA_LEDGER_REPORT_HTML_H
#define SUICA_LEDGER_REPORT_HTML_H

#include <cstdio>

#include "ledger_report.h"

void write_report_html(const month_report &report, std::FILE *out);

#endif
