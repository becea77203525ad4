// Settings of the pages that no App answer carries: how the support team is
// reached from the invoice sync dialogs. Set them here for a deployment (the
// program embeds the page set when it is built). An empty setting hides the
// buttons that need it: the phone number serves Call and WhatsApp, the
// e-mail address Email.
export const pageSettings = {
  supportPhone: "",
  supportEmail: "",
};
