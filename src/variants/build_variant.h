// The build-time constants that tell the TstHost build from the FBB build.
// Each program links exactly one of the two tables below; the program code
// receives the table it runs with as a parameter, so one test binary can
// exercise both.
#pragma once

struct BuildVariant {
  int host_args;        // leading host arguments before the user words
  int command_status;   // exit status that hands the host a printed command
  const char* log_file_name;
  const char* log_tag;  // version text inside each transfer-log line
  const char* id_line;  // first line of the usage and missing-name messages
  const char* archiver_error_header;
  const char* missing_name_line;
  const char* f_reply_text;
  const char* banner_title;
  const char* banner_version_tag;
  const char* banner_host_line;
};

extern const BuildVariant kTstHostVariant;
extern const BuildVariant kFbbVariant;

// The credit text that stands in id_line and archiver_error_header of both
// builds.
#define ZFX_CREDIT_TEXT "Prelievo di file compattati per il sysop"
