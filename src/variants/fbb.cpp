#include "variants/build_variant.h"

// Texts are code page 437 bytes: \xFE is the small square, \a the bell,
// \xDD and \xDE the half blocks of the banner box, \xAF the right guillemet.
const BuildVariant kFbbVariant = {
    .host_args = 4,
    .command_status = 3,
    .log_file_name = "ZFX.LOG",
    .log_tag = "ZFX v1.3",
    .id_line = "ZFX v1.3 [FBB Version] \xFE  " ZFX_CREDIT_TEXT "\n",
    .archiver_error_header = "ZFX v1.3 \xFE " ZFX_CREDIT_TEXT "\n",
    .missing_name_line =
        "Errore, manca un nome del file! Sono ammesse anche le Wildcard tipo *.*\a\n",
    .f_reply_text = "Ritorno al BBS...\n",
    .banner_title = "                \xDD   ZFX   v1.3  \xDE",
    .banner_version_tag = "       [ FBB Version ]\r\n",
    .banner_host_line =
        "\xAF Server per il prelievo programma gia' compattato su FBB        \r\n",
};
