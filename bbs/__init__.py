"""The kit for a ZFX dialogue through the FBB BBS, shared by the rehearsal on
the air (radio/) and the FBB tests (tests/fbb_bbs_test.py, which the package
test also runs against the installed package): the BBS's own files and its
first start (fbb_setup), a stream of the BBS's text with bounded waits and
the telnet client on it (stream, telnet), the sysop's YAPP receiver (yapp)
and the steps of the sysop's dialogue (dialogue).

Scripts in radio/ and tests/ put this folder's parent on sys.path and import
it as the package bbs."""
