// The MSI's immediate custom action when no WebView2 runtime is recorded on the machine: a
// warning with the runtime's download address (the one the program's own missing-runtime
// dialog names). The installation goes on; in a silent installation the warning only reaches
// the log.
function tellMissingRuntime() {
  var msiMessageTypeWarning = 0x02000000;
  var mbIconWarning = 0x30;
  var name = Session.Property('ProductName');
  var record = Session.Installer.CreateRecord(0);
  record.StringData(0) = name +
      ' needs the Microsoft Edge WebView2 Runtime, which is not installed on this ' +
      'computer. ' + name + ' is installed anyway; download the runtime from ' +
      'https://developer.microsoft.com/en-us/microsoft-edge/webview2/ before you start it.';
  Session.Message(msiMessageTypeWarning | mbIconWarning, record);
  return 1;  // success: the installation goes on
}
