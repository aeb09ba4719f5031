// The states of a sheet in an upload chain, as the `flag` of an image-only page entry or of a
// recognition run's job holds them: not sent (yet, or again after a failure), being sent,
// uploaded, failed. The chains compare them by these numbers.
.pragma library

var NotSent = 0
var Sending = 1
var Uploaded = 2
var Failed = 3
