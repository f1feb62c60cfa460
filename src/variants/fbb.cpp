#include "variants/build_variant.h"

// Texts are code page 437 bytes: \xFE is the small square, \a the bell,
// \xDD and \xDE the half blocks of the banner box, \xAF the right guillemet.
const BuildVariant kFbbVariant = {
    4,
    3,
    "ZFX.LOG",
    "ZFX v1.3",
    "ZFX v1.3 [FBB Version] \xFE  " ZFX_CREDIT_TEXT "\n",
    "ZFX v1.3 \xFE " ZFX_CREDIT_TEXT "\n",
    "Errore, manca un nome del file! Sono ammesse anche le Wildcard tipo *.*\a\n",
    "Ritorno al BBS...\n",
    "                \xDD   ZFX   v1.3  \xDE",
    "       [ FBB Version ]\r\n",
    "\xAF Server per il prelievo programma gia' compattato su FBB        \r\n",
};
