// The login view: the form, the call to QorvelLogin and the session values
// it leaves in the page storage. Texts of the answer are set as text.
import { callApp, gotoWebPage, QorvelLogin, succeeded } from "./app_methods.js";
import { readAppMode } from "./cloud.js";
import { hideLoading, showLoading, toast } from "./dialogs.js";
import { clearPageStorage, storageSet } from "./storage.js";
import { callEntry } from "./screens.js";
import { session } from "./page_state.js";

function showError(el, text) {
  if (el) $(el).text(text).removeClass("d-none");
  else toast("error", "Login Failed: " + (text || "Unknown error"));
}

function storeSession(d) {
  const resto = parseInt(d.resto_type, 10);
  storageSet("resto_id", d.resto_id);
  storageSet("resto_type", Number.isFinite(resto) && resto !== 0 ? resto : 1);
  storageSet("is_day_close", d.is_day_close);
  storageSet("resto_name", d.resto_name);
  storageSet("user_name", d.user_name);
  storageSet("ApiBasePath", d.api_base_path);
  storageSet("ApiToken", d.api_token);
  storageSet("authToken", "true");
  session.ApiBasePath = d.api_base_path == null ? null : String(d.api_base_path);
  session.ApiToken = d.api_token == null ? null : String(d.api_token);
  $("#resto-name").text(d.resto_name == null ? "" : String(d.resto_name));
  $(".user_name").text(d.user_name == null ? "" : String(d.user_name));
}

// What a login waits for. The back office has the login request's limit
// (kLoginRequestTimeout in the controllers) to answer; after it the counter
// signs in offline with the login it keeps.
const loginWait =
  "Signing in with the back office, which has up to 30 seconds to answer. If it does not, this computer signs you in offline with the login saved at your last sign-in here.";

export async function submitLoginForm(userName, password, errorEl) {
  showLoading(loginWait);
  try {
    const r = await callApp(QorvelLogin, [userName, password], {
      onFail: (e) => {
        console.error("Login API error:", e);
        // A program that stopped is no wrong password: the error says so.
        showError(errorEl, e && e.name === "HostUnreachable" ? e.message : "An unexpected error occurred. Please try again later.");
      },
    });
    if (r === undefined) return false;
    if (r && r.error !== undefined) {
      showError(errorEl, r.message || "Login failed. Please check your credentials.");
      return false;
    }
    clearPageStorage();
    if (succeeded(r)) {
      const d = r.data || {};
      storeSession(d);
      // The login decided online or offline: the page takes the backend's
      // mode now, before any screen reads it.
      await readAppMode();
      // Logged in offline with the internet up (the back office did not
      // answer): the answer says so, beside the header's offline icon.
      if (d.resto_progress === undefined && session.appModeStatus === 1 && r.message) toast("warning", String(r.message));
      const invoices = Number(d.pending_invoices) || 0;
      const tables = Number(d.pending_tables) || 0;
      if (invoices !== 0 || tables !== 0) {
        callEntry("askAboutEarlierSession", tables, invoices);
      } else {
        window.location.hash = "#dashboard";
      }
    } else if (r && r.message) {
      // A refusal that carries no error (the offline check) still says why.
      showError(errorEl, r.message);
    }
  } finally {
    hideLoading();
  }
  return false;
}

export function init() {
  const errorLine = document.getElementById("login-error-message");
  $("#loginForm").on("submit", (e) => {
    e.preventDefault();
    $(errorLine).addClass("d-none").text("");
    const user = String($("#username").val() || "");
    const password = String($("#password").val() || "");
    if (!user || !password) {
      showError(errorLine, "Please enter both username and password.");
      return false;
    }
    submitLoginForm(user, password, errorLine);
    return false;
  });
  $(".forgot-password-link").on("click", (e) => {
    e.preventDefault();
    gotoWebPage("/login");
  });
  $(".register-link").on("click", (e) => {
    e.preventDefault();
    gotoWebPage("/inquiry");
  });
  console.log("Login page script initialized.");
}
