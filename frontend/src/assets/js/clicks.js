// The pages' delegated clicks: a handler bound once on the document for
// every element a selector matches, drawn now or later, so that a screen
// started again binds nothing twice. The click's own default is prevented
// (a link goes nowhere, a form is not sent); the handler gets the element
// clicked (as jQuery) and the event.
export function onClick(selector, fn) {
  $(document).on("click", selector, function (e) {
    e.preventDefault();
    fn($(this), e);
  });
}
