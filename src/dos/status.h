// Exit statuses of a ZFX run: what the host does next. The third,
// STATUS_HOST_COMMAND, is the build's command_status (BuildVariant).
#pragma once

constexpr int STATUS_DONE = 0;         // dialogue over: back to the host prompt
constexpr int STATUS_AWAIT_REPLY = 1;  // the host calls again with the next line
