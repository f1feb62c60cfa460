"""The steps of the sysop's ZFX dialogue through the BBS, on any stream
(bbs.stream): each types its line and reads up to the text that ends the
answer; each returns (the time the line went, the answer)."""

PROMPT = b">\r"                # the BBS's prompt
ASKED = b"terminare.\r"        # ZFX's question once the archive is made
OFFERED = b"YAPP protocol.\r"  # the BBS's "Ready to send NAME with YAPP protocol."


def command(stream, text, seconds=15):
    """A ZFX command that may be refused: up to the BBS's prompt or ZFX's
    question, whichever comes first."""
    sent = stream.line(text)
    return sent, stream.until_any([PROMPT, ASKED], seconds)


def create(stream, archive, pattern, seconds=15):
    """PG ZFX ARCHIVE PATTERN, up to ZFX's question."""
    sent = stream.line("PG ZFX %s %s" % (archive, pattern))
    return sent, stream.until(ASKED, seconds)


def enter(stream, seconds=15):
    """ENTER at ZFX's question, up to the BBS's offer of the download."""
    sent = stream.line("")
    return sent, stream.until(OFFERED, seconds)


def offered_name(offer, default):
    """The name in the BBS's "Ready to send NAME with YAPP protocol."."""
    return offer.split(b"Ready to send ")[-1].split(b" ")[0].decode("latin-1") or default


def ask_again(stream, name, seconds=15):
    """After a download that did not end: at the BBS's prompt, YD NAME, as
    the sysop is told to; the answer here is what came before the prompt."""
    before = stream.until(PROMPT, seconds)
    return stream.line("YD %s" % name), before


def kill(stream, seconds=15):
    """PG ZFX K, up to the BBS's prompt."""
    sent = stream.line("PG ZFX K")
    return sent, stream.until(PROMPT, seconds)


def cancelled_text(name, reason):
    """What the sysop is told of a download the BBS cancelled."""
    return ("*** the download of %s was cancelled by the BBS (%s): the archive is still there;"
            " type YD %s again\n" % (name, reason, name))
