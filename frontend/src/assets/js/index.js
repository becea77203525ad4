// The shell page's entry: the page shell starts, and the version goes into
// the title and the backend log once the bridge answers.
import { GetAppVersionInfo } from "./app_methods.js";
import { startPageShell } from "./shell.js";

startPageShell();

GetAppVersionInfo().then(
  (v) => {
    document.title = `Qorvel Dide - V${v.version}`;
    QorvelBridge.log(`page ready: version ${v.version} over ${QorvelBridge.transport}`);
  },
  (e) => console.error("GetAppVersionInfo failed:", e),
);
