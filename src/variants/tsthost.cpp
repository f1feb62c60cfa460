#include "variants/build_variant.h"

// Texts are code page 437 bytes: \xFE is the small square, \xDD and \xDE the
// half blocks of the banner box, \xAF the right guillemet.
const BuildVariant kTstHostVariant = {
    .host_args = 2,
    .command_status = 2,
    .log_file_name = "TSTHOST.LOG",
    .log_tag = "ZFX v1.2",
    .id_line = "ZFX v1.3 [TstH Version] \xFE " ZFX_CREDIT_TEXT "\n",
    .archiver_error_header = "ZFX v.1.2 [TstH Version] \xFE  " ZFX_CREDIT_TEXT "\n",
    .missing_name_line =
        "Errore, manca un nome del file! Sono ammesse anche le Wildcard tipo *.*\n",
    .f_reply_text = "Ritorno al PMS...\n",
    .banner_title = "                \xDD   ZFX   v 1.3 \xDE",
    .banner_version_tag = "      [ TstH Version ]\r\n",
    .banner_host_line =
        "\xAF Server per il prelievo programma gia' compattato su TstHost    \r\n",
};
