// How the meter's probe reaches a channel: a scanner card closed by the meter, a lab's own
// switch command, or the operator moving the probe.
#pragma once
