// The shell page's entry: the page shell starts, and the version goes into
// the title and the backend log once the bridge answers.
import { callApp, GetAppVersionInfo } from "./app_methods.js";
import { startPageShell } from "./shell.js";

startPageShell();

callApp(GetAppVersionInfo, [], { onFail: (e) => console.error("GetAppVersionInfo failed:", e) }).then((v) => {
  if (v === undefined) return;
  document.title = `Qorvel Dide - V${v.version}`;
  QorvelBridge.log(`page ready: version ${v.version} over ${QorvelBridge.transport}`);
});
