#pragma once

// Shared set-up of the fuzz targets.

// Drops every log line: the code under test warns about each damaged input, and printing
// thousands of warnings a second would slow the run to a crawl.
void silenceLog();
