// Web origins outside the program, fixed when the front-end is built.
export const siteBaseUrl: string = __SITE_BASE_URL__;
export const dashboardBaseUrl: string = __DASHBOARD_BASE_URL__;

export function hostOf(origin: string): string {
  return new URL(origin).host;
}
