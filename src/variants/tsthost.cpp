#include "variants/build_variant.h"

// Texts are code page 437 bytes: \xFE is the small square, \xDD and \xDE the
// half blocks of the banner box, \xAF the right guillemet.
const BuildVariant kTstHostVariant = {
    2,
    2,
    "TSTHOST.LOG",
    "ZFX v1.2",
    "ZFX v1.3 [TstH Version] \xFE " ZFX_CREDIT_TEXT "\n",
    "ZFX v.1.2 [TstH Version] \xFE  " ZFX_CREDIT_TEXT "\n",
    "Errore, manca un nome del file! Sono ammesse anche le Wildcard tipo *.*\n",
    "Ritorno al PMS...\n",
    "                \xDD   ZFX   v 1.3 \xDE",
    "      [ TstH Version ]\r\n",
    "\xAF Server per il prelievo programma gia' compattato su TstHost    \r\n",
};
