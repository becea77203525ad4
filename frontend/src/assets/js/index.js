// The first page until the page shell takes over: the version line and a
// login form. Every text from outside is set as text, never as markup.
import { GetAppVersionInfo, QorvelLogin } from "./shared.js";

const version = document.getElementById("app-version");
GetAppVersionInfo().then(
  (v) => {
    version.textContent = `Version ${v.version} (${v.build_time})`;
    document.title = `Qorvel Dide - V${v.version}`;
    QorvelBridge.log(`page ready: version ${v.version} over ${QorvelBridge.transport}`);
  },
  (e) => {
    version.textContent = e.message;
  },
);

const form = document.getElementById("login-form");
const message = document.getElementById("login-message");
form.addEventListener("submit", (ev) => {
  ev.preventDefault();
  const user = document.getElementById("login-user").value;
  const password = document.getElementById("login-password").value;
  message.textContent = "";
  QorvelLogin(user, password).then(
    (r) => {
      message.classList.toggle("error", !r.success);
      message.textContent = r.message || (r.success ? "Logged in" : "Login failed");
    },
    (e) => {
      message.classList.add("error");
      message.textContent = e.message;
    },
  );
});

QorvelBridge.on("appShutdown", () => {
  sessionStorage.clear();
  localStorage.clear();
  window.location.hash = "#login";
});
