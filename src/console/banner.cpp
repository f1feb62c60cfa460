#include "console/banner.h"

#include "platform/console.h"

namespace {

// PC text colours.
constexpr int kLightGrey = 7;
constexpr int kLightCyan = 11;
constexpr int kLightMagenta = 13;
constexpr int kYellow = 14;
constexpr int kWhite = 15;

// Code page 437: \xDC lower half block, \xDF upper half block, \xAF and \xAE
// the guillemets.
constexpr const char* kTopBorder =
    "                \xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\r\n";
constexpr const char* kBottomBorder =
    "                \xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\r\n\n\n";
constexpr const char* kFirstCredit = "  Server di file per BBS packet-radio\r\n";
constexpr const char* kFreewareLine = "\xAF Freeware per tutti gli OM licenziati \xAE  ";
constexpr const char* kDescription[] = {
    "  Utilizzando il compressore PKZIP nella versione 1.0            \r\n",
    "  e proteggendo il file di destinazione con una password.        \r\n",
    "\xAF In un secondo tempo si potra' cancellare il file creato con un \r\n",
    "  solo comando e senza digitare il comando SYS.                  \r\n",
    "\xAF leggere le doc per maggiori informazioni.                      \r\n\n",
};
constexpr const char* kClosingLine = "Per commenti o suggerimenti, scrivetemi!";
constexpr const char* kClosingCredit = " 73 e buoni collegamenti!";

}  // namespace

int show_banner(const BuildVariant& variant) {
  if (!platform::console_open()) return 0;
  platform::console_clear();
  platform::console_set_colour(kWhite);
  platform::console_write(kTopBorder);
  platform::console_write(variant.banner_title);
  platform::console_set_colour(kYellow);
  platform::console_write(kFirstCredit);
  platform::console_set_colour(kWhite);
  platform::console_write(kBottomBorder);
  platform::console_set_colour(kLightGrey);
  platform::console_write(kFreewareLine);
  platform::console_set_colour(kLightMagenta);
  platform::console_write(variant.banner_version_tag);
  platform::console_set_colour(kLightGrey);
  platform::console_write(variant.banner_host_line);
  for (const char* line : kDescription) platform::console_write(line);
  platform::console_write(kClosingLine);
  platform::console_set_colour(kLightCyan);
  platform::console_write(kClosingCredit);
  platform::console_set_colour(kLightGrey);
  platform::console_close();
  return 0;
}
