// Embedded by builds configured without the front end (RUVANE_FRONTEND=OFF),
// such as the sanitizer test builds, which need an asset table but no page.
document.getElementById('app').textContent = 'Ruvane was built without its front end.';
