// A JScript user's recordings, late-bound by ProgID: a headstage recording with several channels
// and the audio monitor, the front-panel analog input at a chosen rate and the digital ports;
// start, wait, fetch, every buffer property, stop, and the streaming errors as JScript sees
// them. The simulated device has a 64-channel headstage in slot 1.
//   cscript //nologo recording.js ADDRESS
// Typed arrays (DataSamples) can be taken but not looked into by every script engine; the
// script checks every other member. cscript does not report script errors under every host, so
// every result is checked here and the last line is printed only when all checks passed.
// The component fails with DISP_E_EXCEPTION and a description; Wine's JScript engine reports
// such an error as E_FAIL with that description.
var DISP_E_EXCEPTION = 0x80020009 - 0x100000000;
var E_FAIL = 0x80004005 - 0x100000000;
var failures = 0;

function check(condition, what) {
  if (!condition) {
    WScript.Echo("FAILED: " + what);
    failures++;
  }
}

function succeeds(what, call) {
  try {
    return call();
  } catch (e) {
    WScript.Echo("FAILED: " + what + ": error " + (e.number >>> 0).toString(16) + " " + e.description);
    failures++;
    return null;
  }
}

function failsWith(what, description, call) {
  try {
    call();
    WScript.Echo("FAILED: " + what + " did not fail");
    failures++;
  } catch (e) {
    check(e.number === DISP_E_EXCEPTION || e.number === E_FAIL, what + ": error number " + (e.number >>> 0).toString(16));
    check(e.description === description, what + ": description '" + e.description + "'");
  }
}

// Waits for and fetches `wanted` buffers (20 tries of a second at most); checks every buffer
// property and that successive buffers of a stream follow each other. Returns the number of
// buffers per stream identifier.
function fetch(streaming, wanted, dataType, samplesPerBuffer) {
  var counts = {}, lastStamp = {}, got = 0;
  for (var tries = 0; got < wanted && tries < 20; tries++) {
    var queued = streaming.WaitForData(1000);
    for (; queued > 0 && got < wanted; queued--, got++) {
      var buffer = streaming.FetchNextBuffer();
      var id = buffer.StreamID;
      check(buffer.DataType == dataType, "DataType " + buffer.DataType);
      check(buffer.DataSize == 2 * samplesPerBuffer, "DataSize " + buffer.DataSize);
      var samples = buffer.DataSamples;  // a typed array: taken, not indexed
      if (id in counts) {
        check(buffer.Timestamp == lastStamp[id] + samplesPerBuffer, "stream " + id + " time stamp " + buffer.Timestamp);
        check(buffer.Continued == 1, "stream " + id + " buffer continues the previous one");
        counts[id]++;
      } else {
        counts[id] = 1;
      }
      lastStamp[id] = buffer.Timestamp;
    }
  }
  check(got == wanted, got + " of " + wanted + " buffers");
  return counts;
}

function keys(object) {
  var list = [];
  for (var k in object) list.push(k);
  return list.sort().join(",");
}

var address = WScript.Arguments(0);

succeeds("recording", function () {
  var tavro = new ActiveXObject("tavroapi.Tavro");
  var device = tavro.OpenNetworkDevice(address);
  var headstage = device.OpenModule("Headstage1");
  var speaker = device.OpenModule("AudioMonitorSpeaker");

  // The headstage: ai1, ai34 and ai64, listened to on the speaker.
  var acquisition = tavro.CreateAnalogAcquisition(headstage.OpenChannel("ai1"));
  acquisition.AddChannel(headstage.OpenChannel("ai34"));
  acquisition.AddChannel(headstage.OpenChannel("ai64"));
  failsWith("AddChannel of a digital port", "Channels of Headstage type are supported only", function () {
    acquisition.AddChannel(device.OpenModule("PanelDigitalIO").OpenChannel("port1"));
  });
  check(acquisition.SampleRate === 25000, "headstage sample rate " + acquisition.SampleRate);
  acquisition.ConnectAudioMonitor(headstage.OpenChannel("ai64"), speaker.OpenChannel("ao1"));
  failsWith("audio monitor of a channel not acquired", "Source channel does not belong to this acquisition",
            function () { acquisition.ConnectAudioMonitor(headstage.OpenChannel("ai2"), speaker.OpenChannel("ao1")); });
  failsWith("Stop before Start", "The acquisition is not running", function () { acquisition.Stop(); });
  acquisition.Start();
  acquisition.PacketsLost = 0;
  var counts = fetch(acquisition, 6, 2, 744);
  check(keys(counts) == "320,321,381", "streams " + keys(counts));
  acquisition.Stop();
  check(acquisition.PacketsLost == 0, "packets lost " + acquisition.PacketsLost);
  failsWith("FetchNextBuffer with nothing queued",
            "No buffers are acquired at the time of calling FetchNextBuffer", function () {
    while (acquisition.BuffersAcquired > 0) acquisition.FetchNextBuffer();
    acquisition.FetchNextBuffer();
  });

  // The front panel at 30 kHz: 40 MHz / 1333.
  var panel = tavro.CreateAnalogAcquisition(device.OpenModule("PanelAnalogInput").OpenChannel("ai1-ai32"));
  panel.SampleRate = 30000;
  check(panel.SampleRateNum == 40000000 && panel.SampleRateDen == 1333, "30 kHz is 40 MHz / 1333");
  check(Math.abs(panel.SampleRate - 30007.501875468868) < 1e-6, "panel sample rate " + panel.SampleRate);
  panel.Start();
  failsWith("panel Start twice", "The acquisition is already running", function () { panel.Start(); });
  counts = fetch(panel, 3, 2, 736);
  check(keys(counts) == "6400", "panel streams " + keys(counts));
  panel.Stop();

  // The digital ports 1 and 3.
  var dio = device.OpenModule("PanelDigitalIO");
  var digital = tavro.CreateDigitalInputStreaming(dio.OpenChannel("port1"));
  digital.AddChannel(dio.OpenChannel("port3"));
  failsWith("port3 twice", "This channel has already been added to the streaming",
            function () { digital.AddChannel(dio.OpenChannel("port3")); });
  check(digital.SampleRateNum == 25000 && digital.SampleRateDen == 1, "digital rate fraction");
  digital.Start();
  counts = fetch(digital, 4, 18, 744);
  check(keys(counts) == "6432,6434", "digital streams " + keys(counts));
  digital.Stop();
  failsWith("digital Stop twice", "The streaming is not running", function () { digital.Stop(); });
});

if (failures === 0) {
  WScript.Echo("recording: all checks passed");
  WScript.Quit(0);
}
WScript.Echo(failures + " checks failed");
WScript.Quit(1);
