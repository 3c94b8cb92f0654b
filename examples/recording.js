// Records the 32 front-panel analog inputs of a Tavro device at 10 kHz for about a second and
// prints what arrived.
//
//   cscript //nologo recording.js [host name or IPv4 address of the device]
//
// The component must be registered first (regsvr32 tavroapi.dll). A failed call throws an
// error whose description is the component's message; the script catches it at the end and
// exits with 1, so that it always ends with a clear exit code.
var address = WScript.Arguments.length > 0 ? WScript.Arguments(0) : "127.0.0.1";

function record() {
  // The root object, the device by its network name, the module and its one channel: all 32
  // inputs travel together in the stream of the channel "ai1-ai32".
  var tavro = new ActiveXObject("tavroapi.Tavro");
  var device = tavro.OpenNetworkDevice(address);
  WScript.Echo("device " + address + ", serial number " + device.SerialNumber);
  var inputs = device.OpenModule("PanelAnalogInput").OpenChannel("ai1-ai32");

  // The sample rate is 40 MHz divided by a whole number: SampleRateNum / SampleRateDen is the
  // exact rate that was set (10000 / 1 here). It can be changed only while stopped.
  var acquisition = tavro.CreateAnalogAcquisition(inputs);
  acquisition.SampleRate = 10000;
  WScript.Echo("sample rate " + acquisition.SampleRateNum + "/" + acquisition.SampleRateDen + " Hz");

  // Start, wait for buffers and fetch them. Each buffer holds whole frames of 32 samples, one
  // per input in input order: sample i belongs to input i % 32.
  acquisition.Start();
  var buffers = 0, frames = 0, started = new Date().getTime();
  while (new Date().getTime() - started < 1000 && buffers < 100) {
    if (acquisition.WaitForData(1000) == 0) continue;
    var buffer = acquisition.FetchNextBuffer();
    if (buffers < 4) {
      WScript.Echo("buffer: stream " + buffer.StreamID + ", time stamp " + buffer.Timestamp + ", " +
                   buffer.DataSize + " bytes, continued " + buffer.Continued);
    }
    var data = buffer.DataSamples;  // an array of 16-bit integers, DataSize / 2 of them
    frames += buffer.DataSize / 64;
    buffers++;
    buffer = null;  // the buffer is given back for receiving once nothing refers to it
    CollectGarbage();
  }
  acquisition.Stop();
  WScript.Echo(buffers + " buffers, " + frames + " frames, " + acquisition.PacketsLost + " packets lost");
  return buffers;
}

try {
  if (record() == 0) {
    WScript.Echo("no data arrived");
    WScript.Quit(1);
  }
} catch (e) {
  WScript.Echo("failed: " + e.description + " (" + (e.number >>> 0).toString(16) + ")");
  WScript.Quit(1);
}
WScript.Echo("recording finished");
WScript.Quit(0);
