/** A form's submit handler: the page stays as it is and `action` runs. */
export const withoutReload = (action) => (event) => {
  event.preventDefault();
  action();
};
