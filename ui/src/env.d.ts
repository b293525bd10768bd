declare const __SITE_BASE_URL__: string;
declare const __DASHBOARD_BASE_URL__: string;

declare module "*?raw" {
  const text: string;
  export default text;
}
